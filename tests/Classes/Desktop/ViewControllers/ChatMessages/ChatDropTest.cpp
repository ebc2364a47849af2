// Files dropped on a chat's messages become uploads to the chat's contact,
// through the file-sharing manager the list's services were given.
#include "AccountTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"
#include "CoreLogic/FileSharingServices.h"

#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Keeps a line for each upload in call order and sends nothing, so one comparison checks both
// order and arguments.
class RecordingFiles final : public FileSharingManager {
public:
    void uploadFile(const QString& path, AccountConnection*, const Zorq::AgentContact& contact, bool resend) override
    {
        // Only the file name is kept, because the temporary folder's path changes from run to run;
        // the bool prints as 0 or 1.
        uploads << QStringLiteral("%1 %2 %3").arg(QFileInfo(path).fileName(), contact.getId()).arg(resend);
    }
    QStringList uploads;
};

TEST(ChatDropTest, OnlyDroppedFilesAreUploadedInTheirOrder)
{
    RecordingFiles files;
    Desktop::ChatMessagesServices services(nullptr, &files);
    QTemporaryDir dir;
    QList<QUrl> urls;
    // The names are not in alphabetical order, so uploads that had been sorted would fail the last
    // check.
    for (const char* name : {"c.txt", "a.txt", "b.txt"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        urls << QUrl::fromLocalFile(f.fileName());
    }
    const Zorq::AgentContact contact = accounttest::makeContact(QStringLiteral("bob@zorq.test"));
    auto* account = reinterpret_cast<AccountConnection*>(&files);  // only passed through

    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(Desktop::ChatDialogWebView::performDragOperation(text, account, &contact, &services));
    QMimeData remote;
    // Neither a web address nor a folder is a file to upload, so this drop is refused although it
    // carries URLs.
    remote.setUrls({QUrl(QStringLiteral("http://example.test/x.txt")), QUrl::fromLocalFile(dir.path())});
    EXPECT_FALSE(Desktop::ChatDialogWebView::performDragOperation(remote, account, &contact, &services));
    QMimeData dropped;
    dropped.setUrls(urls);
    // Files that are accepted further down are refused here, once for a null contact and once for
    // null services.
    EXPECT_FALSE(Desktop::ChatDialogWebView::performDragOperation(dropped, account, nullptr, &services));
    EXPECT_FALSE(Desktop::ChatDialogWebView::performDragOperation(dropped, account, &contact, nullptr));
    // Checked before the accepted drop, so the lines compared below come from that drop alone.
    EXPECT_TRUE(files.uploads.isEmpty());

    EXPECT_TRUE(Desktop::ChatDialogWebView::performDragOperation(dropped, account, &contact, &services));
    EXPECT_EQ(files.uploads, (QStringList{"c.txt bob@zorq.test 0", "a.txt bob@zorq.test 0", "b.txt bob@zorq.test 0"}));
}

}  // namespace
