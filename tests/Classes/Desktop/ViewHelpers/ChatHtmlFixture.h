/*
 * Sets up what the chat page builder reads and gives the tests short ways to feed it. SetUp()
 * creates preferences in a temporary directory, writes the smile catalogue there and hands it to
 * the data holder, which must happen before a test asks for smiles. A test then makes a message
 * with incoming(), changes it as needed and turns it into HTML with block(). The peer and the
 * account context are shared by these helpers, so a test changes them before building.
 */
#pragma once
// The chat page builder's test fixture: the shipped templates and string
// tables, a smile catalogue of the shipped smiles plus one base-tag smile, and
// a peer whose messages the tests shape.
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace chattest {

using Desktop::ChatAccountContext;
using Processor = Desktop::ChatDialogMessagesViewProcessor;

inline const QString kBaseSmileId = QStringLiteral("<###20###img042>");

// The test framework makes a new object for each test, so preferences, catalogue and contacts do
// not carry over from one to the next.
class ChatHtmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _defaults = std::make_unique<Platform::UserDefaults>(_dir.filePath("defaults.plist"));
        _holder = std::make_unique<AgentDataHolder>(*_defaults);
        _holder->setShowSmiles(true);
        // Creates _smiles, whose pointer the next line passes on, so the order matters.
        writeSmileCatalogue();
        _holder->setResourceBundle(_smiles.get());
        _peer.setEmail(QStringLiteral("peer@zorq.test"));
        _peer.setNickname(QStringLiteral("Peer"));
    }
    // The holder was given a plain pointer, so it is cleared while the bundle still exists.
    void TearDown() override { _holder->setResourceBundle(nullptr); }

    // Two smiles: "smile" with a text form and typed codes, and a base-tag smile.
    void writeSmileCatalogue()
    {
        const QString root = _dir.filePath(QStringLiteral("bundle"));
        // QFile::copy() does not create directories, so the path has to be there first.
        QDir().mkpath(root + QStringLiteral("/Smiles/smiles/basic"));
        QFile::copy(zztest::resourcesDir() + QStringLiteral("/Smiles/smiles/basic/smile.png"),
                    root + QStringLiteral("/Smiles/smiles/basic/smile.png"));
        QFile plist(root + QStringLiteral("/Smiles/skin.plist"));
        plist.open(QIODevice::WriteOnly);
        // The second id is escaped for XML and reads back as the raw tag. Both smiles use one
        // picture file, so tests tell them apart by id or by text.
        plist.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>basic</key><array>
<dict><key>id</key><string>smile</string><key>alt</key><string>:smile:</string><key>tip</key><string>Smile</string><key>img</key><string>smile.png</string><key>codes</key><array><string>:-)</string><string>:)</string></array></dict>
<dict><key>id</key><string>&lt;###20###img042&gt;</string><key>alt</key><string>:base:</string><key>tip</key><string>Base</string><key>img</key><string>smile.png</string><key>codes</key><array><string>&lt;3</string></array></dict>
</array></dict></plist>
)");
        // Closing flushes the file before the bundle is opened on the same directory.
        plist.close();
        _smiles = std::make_unique<Platform::Bundle>(root);
    }
    Zorq::AgentChatMessage incoming(const QString& text)
    {
        // A fixed id and time keep the output independent of the clock; tests that need another id
        // set it afterwards.
        Zorq::AgentChatMessage m;
        m.setId(QStringLiteral("1"));
        m.setContact(&_peer);
        m.setText(text);
        m.setTime(Platform::Date::fromTimeIntervalSince1970(1'700'000'000));
        return m;
    }
    QString block(const Zorq::AgentChatMessage& m, quint64 index = 0, bool forExport = false,
                  bool ignoreTextAttributes = false)
    {
        return Processor::buildChatMessageHtmlBlock(
            m, index, _peer, Processor::readTemplate(QStringLiteral("ChatDialogViewItemCaptionTemplate")),
            Processor::readTemplate(QStringLiteral("ChatDialogViewItemLineTemplate")),
            Processor::readTemplate(QStringLiteral("ChatDialogViewItemTemplate")), _account, false, forExport,
            ignoreTextAttributes);
    }

    // Members are destroyed from the last up, so the holder goes before the preferences it was
    // built on, and the directory goes last.
    QTemporaryDir _dir;
    std::unique_ptr<Platform::Bundle> _smiles;
    std::unique_ptr<Platform::UserDefaults> _defaults;
    std::unique_ptr<AgentDataHolder> _holder;
    Zorq::AgentContact _peer;
    Zorq::AgentContact _self;
    ChatAccountContext _account;
};

}  // namespace chattest
