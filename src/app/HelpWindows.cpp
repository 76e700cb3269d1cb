/*
 * Builds the two help windows and the about window as parentless QDialogs handed out in a
 * unique_ptr, so the caller owns each one and decides how to show it. Both help windows go through
 * CreateHelpWindow: one fixed size and one wrapping label filling most of it. The about window
 * places a title, a subtitle, an empty edit box and an author line at fixed coordinates. AddLabel
 * gives every label its parent, top-left alignment and wrapping.
 */
#include "app/HelpWindows.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>

namespace App {
namespace {

// The label is parented to the window, which deletes it; the returned pointer lets callers change
// its font, alignment or wrapping.
QLabel* AddLabel(QDialog& window, const QString& name, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, &window);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

std::unique_ptr<QDialog> CreateHelpWindow(const QString& objectName, const QString& title,
                                          const QString& labelName, const QString& text) {
    // No parent, so the returned unique_ptr is the window's only owner.
    auto window = std::make_unique<QDialog>();
    window->setObjectName(objectName);
    window->setWindowTitle(title);
    window->setFixedSize(420, 310);
    // The 400 px wide label wraps lines that are too long, on top of the "\n" breaks in the text.
    AddLabel(*window, labelName, text, QRect(8, 8, 400, 264));
    return window;
}

}  // namespace

QString OnlineHelpText() {
    return QStringLiteral(
        "在线图集使用指南：\n"
        "1.点击图集名称后可自动下载，如存在本地文件则自动打开\n"
        "2.[√]表示本地存在，[×]表示本地不存在\n"
        "3.下载过程中请勿进行其他操作，否则将中断下载或程序卡死\n"
        "4.如果出现本地存在但无法打开的现象，请手动打开“运行目录/网络下载PDF/”删除对应文件重新下载\n"
        "5.由于采用蓝奏云服务器解析下载，而蓝奏云一天一小更，三天一大更，不保证下载地址长期有效，若失效请联系作者。\n"
        "6.截至2020.5.2，1类图集尚未更新完毕，请大家见谅\n"
        "7.如大家需要更多在线图集，请点击首页的【提交图集按钮】");
}

QString LocalHelpText() {
    return QStringLiteral(
        "本地图集使用指南：\n"
        "1.请将需要管理的本地图集移动至“运行目录/本地储存PDF”下\n"
        "2.每次打开本地图集后都会读取“运行目录/本地储存PDF”目录下新添加的图集\n"
        "3.可在本地图集右边树型框区域右键，进行【添加父项目】【添加子项目】【移动到】三种操作\n"
        "4.【添加父项目】将直接在末尾添加一个项目，请在弹出窗口输入项目名\n"
        "5.【添加子项目】将在所选择的项目下添加一个项目，请在弹出窗口输入项目名\n"
        "6.【移动到】将所选项目移动到所输入的项目下，请在弹出窗口输入将要移动到的项目名");
}

std::unique_ptr<QDialog> CreateOnlineHelpWindow() {
    return CreateHelpWindow(QStringLiteral("OnlineHelpWindow"), QStringLiteral("在线图集使用指南"),
                            QStringLiteral("标签1"), OnlineHelpText());
}

std::unique_ptr<QDialog> CreateLocalHelpWindow() {
    return CreateHelpWindow(QStringLiteral("LocalHelpWindow"), QStringLiteral("本地图集使用指南"),
                            QStringLiteral("标签2"), LocalHelpText());
}

std::unique_ptr<QDialog> CreateAboutWindow() {
    auto window = std::make_unique<QDialog>();
    window->setObjectName(QStringLiteral("AboutWindow"));
    window->setWindowTitle(QString());
    window->setFixedSize(362, 251);

    QLabel* title = AddLabel(*window, QStringLiteral("透明标签2"), QStringLiteral("Tavrin图集管理系统"),
                             QRect(32, 0, 280, 56));
    QFont titleFont = title->font();
    // Doubles the inherited size, e.g. 9 pt becomes 18 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.0);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    // Undoes the wrapping AddLabel turned on, so the title stays on one centred line.
    title->setWordWrap(false);

    QLabel* subtitle = AddLabel(*window, QStringLiteral("透明标签3"), QStringLiteral("Tavrin Atlas management system"),
                                QRect(64, 48, 224, 24));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(false);

    auto* edit = new QPlainTextEdit(window.get());
    edit->setObjectName(QStringLiteral("编辑框1"));
    edit->setGeometry(16, 80, 320, 96);
    // The edit box starts empty.
    edit->setPlainText(QString());

    QLabel* author = AddLabel(*window, QStringLiteral("透明标签4"), QStringLiteral("作者：Tavrin"),
                              QRect(16, 192, 72, 16));
    author->setWordWrap(false);
    return window;
}

}  // namespace App
