/*
 * Checks that the main window's menu, found by object name, holds its five actions in this order,
 * and that triggering the data-folder action opens the run directory as one local-file URL with no
 * message shown. A UrlRecorder is registered as the handler for the file scheme, so the opened
 * address is recorded and no file manager starts.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <memory>

#include "app/Globals.h"
#include "app/MainWindow.h"
#include "platform/RunDirectory.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

// Stands in for the desktop's file manager: keeps the addresses it is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Every URL handed to Open, in call order.
    QList<QUrl> opened;
public slots:
    // Must be a slot: QDesktopServices invokes the handler by the method name "Open".
    void Open(const QUrl& url) { opened.append(url); }
};

TEST(DataFolderMenu, SitsBetweenUpdateCheckAndAboutAndOpensTheRunDirectory) {
    const TestSupport::TempDir dataFolder;
    // Set before the window is built, so the action opens this temporary folder.
    Platform::SetRunDirectory(dataFolder.AsText());
    App::Globals globals;
    auto window = std::make_unique<App::MainWindow>(globals);

    QMenu* menu = window->findChild<QMenu*>(QStringLiteral("菜单"));
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* item : menu->actions()) items << item->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("检查更新"), QStringLiteral("下载设置…"), QStringLiteral("打开数据文件夹"),
                                QStringLiteral("目录变化…"), QStringLiteral("关于")}));

    auto* action = window->findChild<QAction*>(QStringLiteral("打开数据文件夹"));
    ASSERT_NE(action, nullptr);
    UrlRecorder fileManager;
    // Registered just for the trigger and removed right after, so the real handler is back for
    // later code.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &fileManager, "Open");
    TestSupport::MessageRecorder messages;
    action->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    ASSERT_EQ(fileManager.opened.size(), 1);
    EXPECT_EQ(fileManager.opened.front(), QUrl::fromLocalFile(QString::fromStdString(dataFolder.Path())));
    EXPECT_TRUE(messages.Messages().empty());
}

}  // namespace

#include "DataFolderMenuTest.moc"
