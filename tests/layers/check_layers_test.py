#!/usr/bin/env python3
"""The layer check on small trees: it must fail on an include from above, a
window class reading a property notice untyped, a flag defined outside its
home header, a QObject subclass without Q_OBJECT, a locator call (::shared(),
::sharedInstance(), ::instance(), SharedApplicationManager(), a public
static or free function without arguments handing out a process-wide
object) the frozen list does not allow, a QPointer's target deleted outside its owner, an
engine folder reaching beside or above its floor, an event filter telling
its object by a call or an event path showing a window itself, a log line
taking a peer's text without PeerText, a part of an account reaching the
account or the application, or a part of the application reaching the manager or the windows (by type, alias,
include or call), and keep quiet on includes of the own layer and the layers below."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "layers"))
import check_layers  # noqa: E402

# Files every tree has, so that quoted includes resolve to real headers.
BASE = {
    "Platform/Date.h": "",
    "CoreLogic/DataModel/Color.h": "",
    "ImClient/ImConnection.h": "",
    "CoreLogic/CoreClock.h": "",
    "Classes/Desktop/Views/HyperLinkLabel.h": "",
    "voip/base/Thread.h": "",
    "voip/engine/video_render/VideoRender.h": "",
}

# (what, file, its text, expected fault fragments: none means it passes)
CASES = [
    ("own layer and below", "CoreLogic/Account.cpp",
     '#include "CoreLogic/CoreClock.h"\n#include "ImClient/ImConnection.h"\n#include "Platform/Date.h"\n', []),
    ("upward include", "CoreLogic/DataModel/Record.cpp",
     '#include "ImClient/ImConnection.h"\n',
     ['CoreLogic/DataModel/Record.cpp:1: includes "ImClient/ImConnection.h" of layer ImClient']),
    ("upward include to the windows", "CoreLogic/Account.cpp",
     '#include <QString>\n#include "Classes/Desktop/Views/HyperLinkLabel.h"\n',
     ['CoreLogic/Account.cpp:2: includes "Classes/Desktop/Views/HyperLinkLabel.h"']),
    ("sub-layer is not the parent layer", "CoreLogic/DataModel/Tree.cpp",
     '#include "CoreLogic/DataModel/GUI/Model.h"\n',
     ["of layer CoreLogic/DataModel/GUI"]),
    ("relative include beside the file", "Classes/Desktop/Views/Paginator.cpp",
     '#include "HyperLinkLabel.h"\n#include "moc_Paginator.cpp"\n', []),
    ("relative include is checked too", "Platform/Queue.cpp",
     '#include "../CoreLogic/CoreClock.h"\n', ["of layer CoreLogic"]),
    ("media layer outside its base", "voip/transport/Port.cpp",
     '#include "voip/base/Thread.h"\n#include "Platform/Date.h"\n', ['includes "Platform/Date.h" of layer Platform']),
    ("media layer with Qt", "voip/base/Clock.cpp", "#include <QObject>\n#include <vector>\n",
     ["includes <QObject>, but voip/base is Qt-free"]),
    ("folder without a layer", "voip/render/View.cpp", "", ["voip/render/View.cpp: folder has no layer"]),
    ("notice value cast in a window class", "Classes/Desktop/Views/Card.cpp",
     "void Card::f(const void* value)\n{\n    auto* c = static_cast<const Zorq::AgentContact*>(value);\n}\n",
     ["Classes/Desktop/Views/Card.cpp:3: casts a notice value"]),
    ("untyped hook in a window class", "app/Shell.h",
     "    void onPropertyChanged(void* sender, int32_t propertyIndex, const void* value) override;\n",
     ["app/Shell.h:1: implements the untyped property hook"]),
    ("flag redefined outside its home", "Classes/Desktop/Views/Cell.cpp",
     "namespace {\nconstexpr uint32_t kMessageFlagSystem = 0x40;\n}\n",
     ["Classes/Desktop/Views/Cell.cpp:2: defines a flag outside its home; use CoreLogic/DataModel/MessageFlags.h"]),
    ("server flag in an enum of the core", "CoreLogic/Acks.cpp", "enum : uint32_t {\n    kServerFlagGone = 0x10000,\n};\n",
     ["CoreLogic/Acks.cpp:2: defines a flag outside its home; use CoreLogic/DataModel/AgentContact.h"]),
    ("flags in their home, compared elsewhere", "CoreLogic/DataModel/AgentContact.h",
     "enum : uint32_t {\n    kFeatureCallsA = 0x800,\n};\nbool f(uint32_t x) { return x == kFeatureCallsA; }\n", []),
    ("a field type named for the flags it carries", "OscarClient/Wire.h",
     "enum : uint16_t {\n    kFeatures = 0x0501,\n    kFeatureVoice = 0x2,\n};\n",
     ["OscarClient/Wire.h:3: defines a flag outside its home"]),
    ("the core reads notice values", "CoreLogic/Adaptor.cpp",
     "void A::onPropertyChanged(void* sender, int32_t n, const void* value)\n"
     "{\n    f(*static_cast<const bool*>(value));\n}\n", []),
    ("the render module may use Qt", "voip/engine/video_render/View.cpp",
     '#include <QOpenGLWidget>\n#include "voip/base/Thread.h"\n', []),
    ("the engine stays without the render module", "voip/engine/video_engine/Render.cpp",
     '#include "voip/engine/video_render/VideoRender.h"\n', ["of layer voip/engine/video_render"]),
    ("a nested model without Q_OBJECT", "Classes/Desktop/Views/Table.cpp",
     "class Table::Model final : public QAbstractTableModel {\npublic:\n    int f() { return 1; }\n};\n",
     ["Classes/Desktop/Views/Table.cpp:1: Model is a QObject without Q_OBJECT"]),
    ("a QObject of ours derived from, two levels down", "Classes/Desktop/Views/Windows.h",
     "class Base : public QObject {\n    Q_OBJECT\n};\nclass Middle : public Base {\n    Q_OBJECT\n};\n"
     "class Leaf final : public Other, public Middle {\n    struct Inner { Q_OBJECT };\n};\n",
     ["Classes/Desktop/Views/Windows.h:7: Leaf is a QObject without Q_OBJECT"]),
    ("a plain nested class named like a QObject nested elsewhere", "Classes/Desktop/Views/Video.h",
     "class Table {\n    class Delegate : public QStyledItemDelegate {\n        Q_OBJECT\n    };\n};\n"
     "class View : public QWidget {\n    Q_OBJECT\npublic:\n    class Delegate;\n};\n"
     "class Window final : public View::Delegate {\n};\n"
     "class Item final : public Table::Delegate {\n};\n",
     ["Classes/Desktop/Views/Video.h:13: Item is a QObject without Q_OBJECT"]),
    ("an event filter telling its object by a call", "Classes/Desktop/Views/List.cpp",
     "bool List::eventFilter(QObject* watched, QEvent* event)\n{\n"
     "    if (_list && watched == _list->viewport() && event->type() == QEvent::ToolTip)\n        return true;\n"
     "    return false;\n}\n",
     ["Classes/Desktop/Views/List.cpp:3: an event filter compares watched with a call through a pointer "
      "(_list->viewport())"]),
    ("the call on the left, in a filter defined in its class", "app/Pane.h",
     "class Keeper final : public QObject {\n    Q_OBJECT\n    bool eventFilter(QObject* o, QEvent* e) override\n"
     "    {\n        return e->type() == QEvent::Close &&\n            _pane->window() == o;\n    }\n};\n",
     ["app/Pane.h:6: an event filter compares o with a call through a pointer (_pane->window())"]),
    ("an event filter comparing with kept pointers", "Classes/Desktop/Views/Keep.cpp",
     "bool Keep::eventFilter(QObject* watched, QEvent* event)\n{\n"
     "    if (watched != _window.get() && watched != QCoreApplication::instance())\n        return false;\n"
     "    return watched == _viewport && _view->isVisible() == true;\n}\n", []),
    ("a peer's text straight into a log line", "CoreLogic/Client.cpp",
     'void f(const Contact& c)\n{\n    WriteToLog(QStringLiteral("message from %1").arg(c.getId()));\n}\n',
     ["CoreLogic/Client.cpp:3: a log line takes getId() as it came; pass a peer's text through PeerText"]),
    ("through PeerText, its length named, the words of the line", "OscarClient/Client.cpp",
     'void f(const Record& record, QStringView whose)\n{\n'
     '    WriteToLog(QStringLiteral("from %1 (%2 bytes)").arg(PeerText(whose)).arg(record.from.length()));\n'
     '    qInfo("zorq: a message from (sender) %s", qUtf8Printable(PeerText(c.getId())));\n}\n', []),
    ("a peer's text named over lines, and in the executable", "app/Hooks.cpp",
     'void f()\n{\n    qInfo("zorq: call from %s",\n          qUtf8Printable(session.buddyUID()));\n'
     '    logLine(QStringLiteral("x") + caller);\n}\n',
     ["app/Hooks.cpp:3: a log line takes buddyUID()", "app/Hooks.cpp:5: a log line takes caller"]),
    ("the windows are not held to it", "Classes/Desktop/Views/Card.cpp", "void f() { WriteToLog(c.getId()); }\n", []),
    ("marked QObjects, plain classes and scoped enums", "CoreLogic/Filter.cpp",
     "struct Filter final : QObject {\n    Q_OBJECT\npublic:\n    void f() {}\n};\n"
     "class Plain : public Base {\n};\nenum class Kind : uint8_t { A };\n", []),
    ("a part of the account handed what it uses", "CoreLogic/AccountHistory.cpp",
     '#include "CoreLogic/AccountStorage.h"\n'
     "AccountHistory::AccountHistory(Uses uses) : _uses(std::move(uses)) {}\n"
     "auto v = AccountStorage::loadPropertyListObjectFromFile(path);  // not the AccountConnection itself\n"
     "QObject* q = QCoreApplication::instance();\n", []),
    ("a part of the account reaching the account", "CoreLogic/AccountCounters.h",
     "class AccountConnection;\nclass AccountCounters {\n    explicit AccountCounters(AccountConnection& account);\n"
     "    AccountConnection* _account;\n};\n",
     ["CoreLogic/AccountCounters.h:1: a part of the account names AccountConnection (the account)",
      "CoreLogic/AccountCounters.h:3: a part", "CoreLogic/AccountCounters.h:4: a part"]),
    ("another file of the core may take the account", "CoreLogic/Watcher.cpp",
     "void watch(AccountConnection& account);\n", []),
]


# The account, the application interface and what reaches them, for the rows
# below: the base class they share, an application of another class, a client
# that hands out its account, an alias in a header of its own.
ACCOUNT_TREE = {
    "CoreLogic/CommunicationManagerDelegate.h": "class CommunicationManagerDelegate {\n};\n",
    "CoreLogic/AccountConnection.h": '#include "CoreLogic/CommunicationManagerDelegate.h"\n'
                                     "class AccountConnection final : public CommunicationManagerDelegate {\n};\n",
    "CoreLogic/ApplicationManagerInterface.h": "class AccountConnection;\n"
                                               "class ApplicationManagerInterface : public CommunicationManagerDelegate {\n"
                                               "public:\n    virtual AccountConnection* mainAccount() = 0;\n};\n"
                                               "ApplicationManagerInterface& SharedApplicationManager();\n",
    "CoreLogic/ApplicationManager.h": "class ApplicationManager : public ApplicationManagerInterface, public Timed {\n};\n",
    "CoreLogic/CommunicationManager.h": "class AccountConnection;\nclass CommunicationManager {\npublic:\n"
                                        "    enum : int { kOscarCommunicationType = 1 };\n"
                                        "    AccountConnection* accountConnection() const { return _a; }\n};\n",
    "CoreLogic/AppAliases.h": "using Application = ApplicationManagerInterface;\n"
                              "typedef std::shared_ptr<const AccountConnection> SharedAccount;\n"
                              "using Owner = Application*;\n#define LISTENER CommunicationManagerDelegate\n"
                              "using Lookup = std::function<AccountConnection*(const QString&)>;\n",
    "CoreLogic/Bridge.h": '#include "CoreLogic/AppAliases.h"\n',
    "CoreLogic/Timed.h": "class Timed {\n};\n",
}
PART = "CoreLogic/AccountNotes.cpp"  # a part no list names: matched by its name
WHY = "; hand it what it uses through its constructor"
# (what, the part's text, expected fault fragments)
ACCOUNT_PART_CASES = [
    ("the application interface, by type and by include",
     '#include "CoreLogic/ApplicationManagerInterface.h"\nvoid Notes::f(ApplicationManagerInterface& app) {}\n',
     [f'{PART}:1: a part of the account includes "CoreLogic/ApplicationManagerInterface.h", which brings in '
      "ApplicationManagerInterface (the application interface, which lists every account)" + WHY,
      f"{PART}:2: a part of the account names ApplicationManagerInterface (the application interface"]),
    ("the account's base class, and an application of another class",
     "struct Uses {\n    CommunicationManagerDelegate* listener;\n    ApplicationManager* app;\n};\n",
     [f"{PART}:2: a part of the account names CommunicationManagerDelegate (a base class of",
      f"{PART}:3: a part of the account names ApplicationManager (a class derived from ApplicationManagerInterface)"]),
    ("aliases of either, declared in another header, and a header that brings them in",
     '#include "CoreLogic/Bridge.h"\nApplication* _app;\nSharedAccount _account;\nOwner _owner;\n'
     "LISTENER* _listener;\n",
     [f'{PART}:1: a part of the account includes "CoreLogic/Bridge.h", which brings in Application',
      f"{PART}:2: a part of the account names Application (an alias of ApplicationManagerInterface)",
      f"{PART}:3: a part of the account names SharedAccount (an alias of AccountConnection)",
      f"{PART}:4: a part of the account names Owner (an alias of Application)",
      f"{PART}:5: a part of the account names LISTENER (an alias of CommunicationManagerDelegate)"]),
    ("the account through the client, the application through its locator, the static helpers through the account",
     '#include "CoreLogic/CommunicationManager.h"\nvoid Notes::f()\n{\n'
     "    auto* a = _uses.client()->accountConnection();\n    SharedApplicationManager().mainAccount();\n"
     "    AccountConnection::sameText(x, y);\n}\n",
     [f"{PART}:4: a part of the account calls accountConnection(), which hands out AccountConnection" + WHY,
      f"{PART}:5: a part of the account calls SharedApplicationManager(), which hands out ApplicationManagerInterface",
      f"{PART}:5: a part of the account calls mainAccount(), which hands out AccountConnection",
      f"{PART}:6: a part of the account names AccountConnection (the account)",
      f"{PART}: reaches a locator (::shared() and its forms) 1 time(s), 0 allowed"]),
    ("a client's constant, a function taking the account, comments and other classes of the same stem",
     '#include "CoreLogic/CommunicationManager.h"\n'
     "bool oscar = type == CommunicationManager::kOscarCommunicationType;  // not the AccountConnection\n"
     "Lookup _lookup;\nApplicationManagerSettings _settings;\n", []),
]


# The manager, the shell of the windows and a window class, for the rows
# below: an account that hands out its manager, a shell that hands itself out,
# the windowed application's shell and a window defined in the window layers.
APPLICATION_TREE = dict(ACCOUNT_TREE, **{
    "CoreLogic/AccountConnection.h": '#include "CoreLogic/CommunicationManagerDelegate.h"\n'
                                     "class ApplicationManagerInterface;\n"
                                     "class AccountConnection final : public CommunicationManagerDelegate {\npublic:\n"
                                     "    ApplicationManagerInterface* appManager() const { return _m; }\n};\n",
    "CoreLogic/ApplicationShell.h": "class ApplicationShell {\npublic:\n    static ApplicationShell& shared();\n};\n",
    "Classes/Desktop/Views/DesktopShell.h": "class DesktopShell : public ApplicationShell {\n};\n",
    "Classes/Desktop/WindowControllers/MainWindowLayout.h": "class MainWindowLayout {\n};\n",
})
APP_PART = "CoreLogic/ApplicationNotes.cpp"  # a part no list names: matched by its name
# (what, the part's text, expected fault fragments)
APPLICATION_PART_CASES = [
    ("the manager, by include and by type, and the manager's interface",
     '#include "CoreLogic/ApplicationManager.h"\nstruct Uses {\n    ApplicationManager* manager;\n'
     "    ApplicationManagerInterface* app;\n};\n",
     [f'{APP_PART}:1: a part of the application includes "CoreLogic/ApplicationManager.h", which brings in '
      "ApplicationManager (a class derived from ApplicationManagerInterface)" + WHY,
      f"{APP_PART}:3: a part of the application names ApplicationManager (a class derived from",
      f"{APP_PART}:4: a part of the application names ApplicationManagerInterface (the application manager's"]),
    ("the manager through an account, through its locator and by an alias",
     '#include "CoreLogic/AccountConnection.h"\n#include "CoreLogic/Bridge.h"\nvoid Notes::f(AccountConnection& a)\n{\n'
     "    a.appManager()->dataHolder();\n    SharedApplicationManager().mainAccount();\n}\n",
     [f'{APP_PART}:2: a part of the application includes "CoreLogic/Bridge.h", which brings in Application',
      f"{APP_PART}:5: a part of the application calls appManager(), which hands out ApplicationManagerInterface",
      f"{APP_PART}:6: a part of the application calls SharedApplicationManager(), which hands out",
      f"{APP_PART}: reaches a locator (::shared() and its forms) 1 time(s), 0 allowed"]),
    ("the windows: their shell, the windowed application's shell, a window",
     '#include "CoreLogic/ApplicationShell.h"\nclass MainWindowLayout;\nvoid Notes::f(DesktopShell& shell)\n{\n'
     "    ApplicationShell::shared().fire();\n    MainWindowLayout* layout = nullptr;\n}\n",
     [f'{APP_PART}:1: a part of the application includes "CoreLogic/ApplicationShell.h", which brings in '
      "ApplicationShell (the shell of the windows)" + WHY,
      f"{APP_PART}:2: a part of the application names MainWindowLayout (a class of the windows)",
      f"{APP_PART}:3: a part of the application names DesktopShell (a class derived from ApplicationShell)",
      f"{APP_PART}:5: a part of the application names ApplicationShell (the shell of the windows)",
      f"{APP_PART}:5: a part of the application calls shared(), which hands out ApplicationShell",
      f"{APP_PART}:6: a part of the application names MainWindowLayout (a class of the windows)",
      f"{APP_PART}: reaches a locator (::shared() and its forms) 1 time(s), 0 allowed"]),
    ("handed the accounts and the hooks: an account, the clients' listener it derives from, callables",
     '#include "CoreLogic/AccountConnection.h"\nstruct Uses {\n    std::function<QList<AccountConnection*>()> accounts;\n'
     "    std::function<void(bool)> showActivity;\n    CommunicationManagerDelegate* listener;\n};\n", []),
]


# (what, the frozen locator users, file, its text, expected fault fragments)
CALL = "void f()\n{\n    AgentDataHolder::shared().synchronize();\n}\n"
SHARED_CASES = [
    ("a listed file at its number", {"CoreLogic/Core.cpp": 1}, "CoreLogic/Core.cpp", CALL, []),
    ("a file that is not listed", {}, "CoreLogic/Core.cpp", CALL,
     ["CoreLogic/Core.cpp: reaches a locator (::shared() and its forms) 1 time(s), 0 allowed in SHARED_USERS; give the object to it instead"]),
    ("more calls than listed", {"CoreLogic/Core.cpp": 1}, "CoreLogic/Core.cpp",
     CALL + "void g() { Desktop::Services::shared().open(); }\n", ["reaches a locator (::shared() and its forms) 2 time(s), 1 allowed"]),
    ("fewer calls than listed", {"CoreLogic/Core.cpp": 2}, "CoreLogic/Core.cpp", CALL,
     ["CoreLogic/Core.cpp: reaches a locator (::shared() and its forms) 1 time(s), SHARED_USERS still allows 2; lower the number there"]),
    ("a listed file that stopped calling", {"CoreLogic/Gone.cpp": 1}, "CoreLogic/Core.cpp", "",
     ["CoreLogic/Gone.cpp: reaches a locator (::shared() and its forms) 0 time(s), SHARED_USERS still allows 1; strike its line"]),
    ("a window that reaches for a service", {}, "Classes/Desktop/ViewControllers/Pane.cpp", CALL,
     ["a window takes what it uses from its context"]),
    ("a call window too", {}, "Classes/Desktop/Calls/Ring.cpp", "bool f() { return Helper::shared().ringing(); }\n",
     ["Classes/Desktop/Calls/Ring.cpp: reaches a locator (::shared() and its forms) 1 time(s)"]),
    ("a call window that reaches for the call session by another name", {}, "Classes/Desktop/Calls/Window.cpp",
     "void Window::onStop()\n{\n    VOIPSession::sharedInstance().stopCall();\n"
     "    IdleManager::sharedManager().unlockDisplaySleep();\n    if (auto* h = Helper::instance())\n        h->close();\n}\n",
     ["Classes/Desktop/Calls/Window.cpp: reaches a locator (::shared() and its forms) 3 time(s), 0 allowed "
      "in SHARED_USERS; a window takes what it uses from its context"]),
    ("definitions and comments are no calls", {}, "CoreLogic/Store.cpp",
     "Store& Store::shared()\n{\n    return store;\n}\n// Store::shared() hands out the one store.\n"
     "const Clock& Clock::shared() { return clock; }\nSession& Session::sharedInstance() { return one; }\n"
     "Helper* Helper::instance()\n{\n    return helper;\n}\n", []),
    ("the application manager's free locator, also downcast", {}, "Classes/Desktop/ViewControllers/Pane.cpp",
     "void f()\n{\n    SharedApplicationManager().changeOnlineStatus(s, u, -1, c);\n"
     "    auto* app = dynamic_cast<ApplicationManager*>(&SharedApplicationManager());\n}\n",
     ["Classes/Desktop/ViewControllers/Pane.cpp: reaches a locator (::shared() and its forms) 2 time(s), 0 allowed "
      "in SHARED_USERS; a window takes what it uses from its context"]),
    ("the address of what a locator hands out is a call", {}, "CoreLogic/Layer.cpp",
     "void f()\n{\n    Helper* stats = &Helper::shared();\n    ApplicationManagerInterface* app = &SharedApplicationManager();\n}\n",
     ["CoreLogic/Layer.cpp: reaches a locator (::shared() and its forms) 2 time(s), 0 allowed"]),
    ("the free locator's declaration, definition and setter are no calls", {}, "CoreLogic/Manager.cpp",
     "ApplicationManagerInterface& SharedApplicationManager();\n"
     "ApplicationManagerInterface& SharedApplicationManager()\n{\n    return *registered;\n}\n"
     "void f() { SetSharedApplicationManager(this); }\n", []),
    ("Qt's application object is no service", {}, "Classes/Desktop/Calls/Window.cpp",
     "void f() { QCoreApplication::instance()->quit(); QGuiApplication::instance(); }\n", []),
]

# (what, the frozen locator users, files of the tree: path -> text, expected
# fault fragments): a function without arguments that hands out a
# process-wide object by another name is a locator too.
HOLDER_H = ("class AvatarManager;\nclass Holder final {\npublic:\n    Holder();\n"
            "    static AvatarManager* avatarManager();\n    static const Source* avatarSource();\n};\n")
SOUNDS_H = ("namespace Calls {\nclass Sounds {\npublic:\n    virtual ~Sounds() = default;\n"
            "    static Sounds& current();\n    static void setCurrent(Sounds* sounds);\n};\n"
            "Music& music();\n}  // namespace Calls\n")
SOUNDS_CPP = ("namespace Calls {\nSounds& Sounds::current()\n{\n    static Sounds silent;\n    return silent;\n}\n"
              "Music& music()\n{\n    static Music one;\n    return one;\n}\n}  // namespace Calls\n")
RING_CPP = ("void Ring::start()\n{\n    Calls::Sounds::current().play(8, true);\n    Calls::music().pause();\n"
            "    if (AvatarManager* avatars = Holder::avatarManager())\n        avatars->retrieve(_id);\n}\n")
NOT_LOCATORS_H = (
    "class Engine {\npublic:\n    static Engine* Create();\n    QWidget* view();\n"
    "    static const Settings& current();\nprivate:\n    static Factory& installedFactory();\n};\n"
    "class Hidden {\n    static Hidden& current();\n};\n"
    "class CoreClock {\npublic:\n    static CoreClock& current();\n};\n"
    "class Bundle {\npublic:\n    static Bundle& mainBundle();\n};\n")
NOT_LOCATORS_CPP = (
    "Engine* Engine::Create()\n{\n    return new EngineImpl;\n}\n"
    "void Engine::reset()\n{\n    Engine::installedFactory().clear();\n}\n"
    "void Hidden::reset()\n{\n    Hidden::current().clear();\n}\n"
    "void Pane::f()\n{\n    Engine::Create();\n    _engine->view();\n    Engine::current();\n"
    "    CoreClock::current().now();\n    Bundle::mainBundle().path();\n    _app.avatarManager();\n"
    "    _holder.music();\n    // Holder::avatarManager() once\n}\n")
ACCESSOR_CASES = [
    ("a public static handing out a service, in a call window", {},
     {"Classes/Desktop/Views/Holder.h": HOLDER_H,
      "Classes/Desktop/Calls/Window.cpp": "void Window::f()\n{\n    Holder::avatarManager()->add(this);\n"
                                          "    show(Holder::avatarSource());\n}\n"},
     ["Classes/Desktop/Calls/Window.cpp: reaches a locator (::shared() and its forms) 1 time(s), 0 allowed "
      "in SHARED_USERS; a window takes what it uses from its context"]),
    ("a process-wide hook and a free accessor, qualified or not", {},
     {"Classes/Desktop/Calls/Sounds.h": SOUNDS_H, "Classes/Desktop/Calls/Sounds.cpp": SOUNDS_CPP,
      "Classes/Desktop/Views/Holder.h": HOLDER_H, "Classes/Desktop/Calls/Ring.cpp": RING_CPP,
      "Classes/Desktop/Calls/Stop.cpp": "namespace Calls {\nvoid stop()\n{\n    music().resume();\n}\n}\n"},
     ["Classes/Desktop/Calls/Ring.cpp: reaches a locator (::shared() and its forms) 3 time(s), 0 allowed",
      "Classes/Desktop/Calls/Stop.cpp: reaches a locator (::shared() and its forms) 1 time(s), 0 allowed"]),
    ("frozen where the application puts the windows together", {"Classes/Desktop/WindowControllers/Calls.cpp": 2},
     {"Classes/Desktop/Calls/Sounds.h": SOUNDS_H, "Classes/Desktop/Calls/Sounds.cpp": SOUNDS_CPP,
      "Classes/Desktop/WindowControllers/Calls.cpp":
          "void Calls::install()\n{\n    Calls::Sounds::setCurrent(&_tones);\n"
          "    if (&Calls::Sounds::current() == &_tones && &Calls::music())\n        return;\n}\n"},
     []),
    ("a struct's static is public", {},
     {"CoreLogic/Registry.h": "struct Registry {\n    static Registry& current();\n};\n",
      "CoreLogic/Core.cpp": "void f() { Registry::current().add(1); }\n"},
     ["CoreLogic/Core.cpp: reaches a locator (::shared() and its forms) 1 time(s), 0 allowed"]),
    ("no locators: a factory, a member, a const value, a private or class-private static, the clock, "
     "the platform's own, members of the same name, comments", {},
     {"Classes/Desktop/Views/Engine.h": NOT_LOCATORS_H, "Classes/Desktop/ViewControllers/Pane.cpp": NOT_LOCATORS_CPP,
      "Classes/Desktop/Views/Holder.h": HOLDER_H, "Classes/Desktop/Calls/Sounds.h": SOUNDS_H},
     []),
]

# (what, file, its text, expected fault fragments): the engine's floors.
ENGINE_CASES = [
    ("coding reaches up to the engine", "voip/engine/video_coding/Module.h",
     '#include "voip/engine/video_engine/VideoFrameSink.h"\n',
     ['voip/engine/video_coding/Module.h:1: includes "voip/engine/video_engine/VideoFrameSink.h" of layer '
      "voip/engine/video_engine, above or beside its own layer voip/engine/video_coding"]),
    ("the engine on every floor below it", "voip/engine/video_engine/Channel.cpp",
     '#include "voip/engine/video_coding/Module.h"\n#include "voip/engine/voice_engine/Voice.h"\n'
     '#include "voip/engine/common_video/Frame.h"\n#include "voip/h264/Encoder.h"\n#include "voip/base/Thread.h"\n', []),
    ("a folder beside it on its floor", "voip/engine/rtp_rtcp/Sender.cpp",
     '#include "voip/engine/jitter/Buffer.h"\n', ["of layer voip/engine/jitter, above or beside"]),
    ("the lowest floor reaching up", "voip/engine/system_wrappers/Trace.cpp",
     '#include "voip/engine/rtp_rtcp/Packet.h"\n#include "voip/engine/system_wrappers/Event.h"\n',
     ["voip/engine/system_wrappers/Trace.cpp:1: includes"]),
    ("an engine folder on no floor", "voip/engine/echo/Canceller.cpp", "", ["voip/engine/echo/Canceller.cpp: folder has no layer"]),
    ("the voip core over the whole engine", "voip/core/Call.cpp",
     '#include "voip/engine/video_engine/Engine.h"\n#include "voip/engine/wav/File.h"\n', []),
]

# (what, files of the tree: path -> text, expected fault fragments)
DELETE_CASES = [
    ("delete through data()", {"Classes/Desktop/Views/Card.cpp": "Card::~Card()\n{\n    delete _view.data();\n}\n"},
     ["Classes/Desktop/Views/Card.cpp:3: deletes a QPointer's target; hold it by a QObjectOwner"]),
    ("a member QPointer deleted by its name, declared in the header",
     {"Classes/Desktop/Views/Card.h": "class Card {\n    QPointer<QTimer> _timer;\n};\n",
      "Classes/Desktop/Views/Card.cpp": "void Card::stop()\n{\n    delete _timer;\n}\n"},
     ["Classes/Desktop/Views/Card.cpp:3: deletes the QPointer _timer's target"]),
    ("a local QPointer of another kind deleted by its name",
     {"CoreLogic/Loader.cpp": "void f()\n{\n    QPointer<QObject> job = make();\n    delete job;\n}\n"},
     ["CoreLogic/Loader.cpp:4: deletes the QPointer job's target"]),
    ("the owner itself, and plain pointers and owners elsewhere",
     {"Platform/QObjectOwner.h": "    T* old = _object.data();\n    delete _object.data();\n",
      "Classes/Desktop/Views/Card.cpp": "void Card::stop()\n{\n    delete _model;\n    _view.reset();\n"
                                        "    // delete _view.data() was here\n}\n"},
     []),
]

# (what, the asked-for functions of the event path Classes/Desktop/WindowControllers/Events.cpp, its text, expected fault fragments)
SHOWING_PATH = "Classes/Desktop/WindowControllers/Events.cpp"
SHOWING_CASES = [
    ("every direct way up", (),
     "void Events::onMessage(QWidget* w)\n{\n    w->show();\n    w->raise();\n    _main.activateWindow();\n"
     "    w->showNormal();\n    w->setWindowState(Qt::WindowActive);\n    w->setVisible(true);\n"
     "    QApplication::setActiveWindow(w);\n    _sheet->open();\n    box.exec();\n}\n",
     [f"{SHOWING_PATH}:{n}: {call}() on an event path; bring windows up through Desktop::ShowWindow"
      for n, call in [(3, "show"), (4, "raise"), (5, "activateWindow"), (6, "showNormal"), (7, "setWindowState"),
                      (8, "setVisible"), (9, "setActiveWindow"), (10, "open"), (11, "exec")]]),
    ("through the rule, hiding, a tray item's own show, comments", (),
     "void Events::onMessage(QWidget& w)\n{\n    Desktop::ShowWindow(w, Desktop::ShowCause::Event, view());\n"
     "    w.hide();\n    w.setVisible(false);\n    _tray->show(true);\n    // w.raise() would cover the list\n"
     "    _file.open(QIODevice::ReadOnly);\n}\n", []),
    ("the application's user-asked opens and that cause handed on", (),
     "void Events::onMessage(const Contact& c)\n{\n    _shell.showAndActivateWindow(_w, true);\n"
     "    _windows.addAndShowWindowControllerForAccount(id, controller);\n    _windows.openAccountWindow(id, kind, {}, {});\n"
     "    _chats.openChatForContact(c, Desktop::ShowCause::UserAsked, false);\n"
     "    _chats.openChatForContact(c, Desktop::ShowCause::Event, false);\n}\n",
     [f"{SHOWING_PATH}:{n}: {call}() on an event path"
      for n, call in [(3, "showAndActivateWindow"), (4, "addAndShowWindowControllerForAccount"),
                      (5, "openAccountWindow"), (6, "UserAsked")]]),
    ("the user's own, defined in its class or out of it, and a call in a condition that is no definition",
     ("showAndActivateWindow", "openAccountWindow"),
     "    void showAndActivateWindow(QWidget* w) override { _layout.showAndActivateWindow(w, true); }\n"
     "Controller* Windows::openAccountWindow(const QString& id)\n{\n    return openAccountWindow(id, kind, {}, {});\n}\n"
     "void Events::onCall()\n{\n    if (showAndActivateWindow(_w)) {\n        count();\n    }\n}\n",
     [f"{SHOWING_PATH}:8: showAndActivateWindow() on an event path"]),
    ("a function the user's request alone runs", ("modeChanged",),
     "void Events::modeChanged(bool on)\n{\n    if (on) {\n        _window->show();\n    }\n}\n"
     "void Events::onCall()\n{\n    _window->show();\n}\n",
     [f"{SHOWING_PATH}:9: show() on an event path"]),
]

# (what, the functions of the same file that may move the keyboard, its text, expected fault fragments)
KEYBOARD_CASES = [
    ("every way of moving the keyboard", (),
     "void Events::onMessage()\n{\n    _editor->setFocus();\n    _list.clearFocus();\n    _outline->finishEditing();\n"
     "    QWidget::setFocus(Qt::OtherFocusReason);\n}\n",
     [f"{SHOWING_PATH}:{n}: {call}() on an event path; what the user did not do leaves the keyboard"
      for n, call in [(3, "setFocus"), (4, "clearFocus"), (5, "finishEditing"), (6, "setFocus")]]),
    ("a policy, a proxy and comments are no move", (),
     "void Events::onMessage()\n{\n    _editor->setFocusPolicy(Qt::NoFocus);\n    _page->setFocusProxy(_editor);\n"
     "    // _editor->setFocus() would take the keys\n}\n", []),
    ("a function of the user's keys", ("keyPressed",),
     "void Events::keyPressed()\n{\n    _filter->setFocus();\n}\nvoid Events::onListChanged()\n{\n"
     "    _outline->finishEditing();\n}\n",
     [f"{SHOWING_PATH}:7: finishEditing() on an event path"]),
]


def run_tree(files, shared_users=None, event_paths=None, keyboard_paths=None):
    with tempfile.TemporaryDirectory() as root:
        tree = dict(BASE)
        tree["CoreLogic/DataModel/GUI/Model.h"] = ""
        tree.update(files)
        for name, content in tree.items():
            full = os.path.join(root, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(content)
        return check_layers.check(root, shared_users={} if shared_users is None else shared_users,
                                  event_paths={} if event_paths is None else event_paths,
                                  keyboard_paths={} if keyboard_paths is None else keyboard_paths)


def run_case(path, text, shared_users=None):
    return run_tree({path: text}, shared_users)


class CheckLayersTest(unittest.TestCase):
    def assert_faults(self, faults, expected):
        """One fault per expected fragment, in order."""
        self.assertEqual(len(faults), len(expected), faults)
        for fault, fragment in zip(faults, expected):
            self.assertIn(fragment, fault)

    def test_cases(self):
        for what, path, text, expected in CASES:
            with self.subTest(what):
                faults = run_case(path, text)
                self.assert_faults(faults, expected)

    def test_account_parts_reach_neither_the_account_nor_the_application(self):
        for what, text, expected in ACCOUNT_PART_CASES:
            with self.subTest(what):
                self.assert_faults(run_tree(dict(ACCOUNT_TREE, **{PART: text})), expected)
        # The account's own files and the rest of the core are no parts.
        for path in ("CoreLogic/AccountConnectionHistory.cpp", "CoreLogic/Accounts/Notes.cpp", "CoreLogic/Notes.cpp"):
            with self.subTest(path):
                self.assert_faults(run_tree(dict(ACCOUNT_TREE, **{path: ACCOUNT_PART_CASES[0][1]})), [])

    def test_application_parts_reach_neither_the_manager_nor_the_windows(self):
        for what, text, expected in APPLICATION_PART_CASES:
            with self.subTest(what):
                self.assert_faults(run_tree(dict(APPLICATION_TREE, **{APP_PART: text})), expected)
        # The manager's own files, the shell and the rest of the core are no parts.
        for path in ("CoreLogic/ApplicationManagerNotes.cpp", "CoreLogic/ApplicationShellNotes.cpp",
                     "CoreLogic/Notes.cpp"):
            with self.subTest(path):
                self.assert_faults(run_tree(dict(APPLICATION_TREE, **{path: APPLICATION_PART_CASES[0][1]})), [])

    def test_shared_calls(self):
        for what, users, path, text, expected in SHARED_CASES:
            with self.subTest(what):
                self.assert_faults(run_case(path, text, users), expected)

    def test_accessors_handing_out_process_wide_objects(self):
        for what, users, files, expected in ACCESSOR_CASES:
            with self.subTest(what):
                self.assert_faults(run_tree(files, users), expected)

    def test_engine_floors(self):
        for what, path, text, expected in ENGINE_CASES:
            with self.subTest(what):
                self.assert_faults(run_case(path, text), expected)

    def test_every_engine_folder_on_one_floor(self):
        folders = [folder for floor in check_layers.ENGINE_FLOORS for folder in floor]
        self.assertEqual(len(folders), len(set(folders)))
        self.assertNotIn("voip/engine", check_layers.LAYERS, "a folder of its own would hide the floors")

    def test_deletes(self):
        for what, files, expected in DELETE_CASES:
            with self.subTest(what):
                self.assert_faults(run_tree(files), expected)

    def test_event_paths_show_windows_through_the_rule(self):
        for what, asked, text, expected in SHOWING_CASES:
            with self.subTest(what):
                self.assert_faults(run_tree({SHOWING_PATH: text}, event_paths={SHOWING_PATH: asked}), expected)
        # The same text outside the event paths is left alone.
        self.assert_faults(run_tree({SHOWING_PATH: SHOWING_CASES[0][2]}), [])

    def test_event_paths_leave_the_keyboard(self):
        for what, allowed, text, expected in KEYBOARD_CASES:
            with self.subTest(what):
                self.assert_faults(run_tree({SHOWING_PATH: text}, keyboard_paths={SHOWING_PATH: allowed}), expected)
        self.assert_faults(run_tree({SHOWING_PATH: KEYBOARD_CASES[0][2]}), [])

    def test_every_event_path_is_a_file(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        for table, paths in (("EVENT_PATHS", check_layers.EVENT_PATHS), ("KEYBOARD_PATHS", check_layers.KEYBOARD_PATHS)):
            for path in paths:
                self.assertTrue(os.path.isfile(os.path.join(root, path)), f"{path} in {table} is gone")

    def test_no_window_is_frozen_as_a_user(self):
        windows = [path for path in check_layers.SHARED_USERS if path.startswith(check_layers.SHARED_NEVER)]
        self.assertEqual(windows, [])

    def test_every_allowed_layer_is_a_layer(self):
        for layer, allowed in check_layers.LAYERS.items():
            self.assertIn(layer, allowed, layer)
            for other in allowed:
                self.assertIn(other, check_layers.LAYERS, f"{layer} allows unknown {other}")


if __name__ == "__main__":
    unittest.main()
