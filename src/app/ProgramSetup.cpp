#include "app/ProgramSetup.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "ui/PdfViewerComponent.h"

namespace App {

void UseChineseFont() {
    static const char* const kFamilies[] = {
        "Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
        "WenQuanYi Zen Hei", "Droid Sans Fallback", "AR PL UMing CN",
    };
    const QStringList installed = QFontDatabase::families();
    for (const char* family : kFamilies) {
        if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) {
            QFont font(QString::fromLatin1(family));
            font.setPixelSize(12);
            QApplication::setFont(font);
            return;
        }
    }
}

void InstallMessageBox() {
    Platform::SetMessageHandler([](const Text& message) {
        const QString title = Platform::ToQString(Platform::kMessageBoxTitle);
        const QString text = Platform::ToQString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        std::fprintf(stderr, "%s %s\n", title.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stderr);
        if (qEnvironmentVariableIsSet(kNoMessageBoxesVariable) || !qApp) return;
        auto show = [&title, &text] {
            QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
            box.setWindowModality(Qt::ApplicationModal);
            box.exec();
        };
        if (QThread::currentThread() == qApp->thread())
            show();
        else
            QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
    });
}

Text MissingViewerMessage(const Ui::PdfViewerLoadResult& result) {
    QString message = QStringLiteral("无法加载PDF浏览器组件，程序不能启动：\n%1").arg(result.libraryPath);
    if (!result.error.isEmpty()) message += QStringLiteral("\n（%1）").arg(result.error);
    return Platform::FromQString(message);
}

}  // namespace App
