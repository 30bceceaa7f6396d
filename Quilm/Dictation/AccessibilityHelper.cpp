#include "AccessibilityHelper.h"

#include "AppLogger.h"
#include "XTestPasteSender.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

AccessibilityHelper *AccessibilityHelper::makeShared()
{
    return new AccessibilityHelper(std::make_unique<XTestPasteSender>());
}

AccessibilityHelper::AccessibilityHelper(std::unique_ptr<PasteSender> sender, QObject *parent)
    : QObject(parent)
    , m_sender(std::move(sender))
{
}

AccessibilityHelper::~AccessibilityHelper() = default;

void AccessibilityHelper::copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    qCInfo(AppLogger::general) << "📋 AccessibilityHelper: Copied" << text.toUcs4().size() << "chars to clipboard";
}

void AccessibilityHelper::pasteToFocusedElement(const QString &text, std::function<void(Result<void>)> done)
{
    if (text.isEmpty()) {
        qCDebug(AppLogger::general) << "AccessibilityHelper: Empty text, skipping paste";
        done({});
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    QPointer<AccessibilityHelper> self(this);
    QTimer::singleShot(50, this, [self, text, done = std::move(done)] {
        Result<void> sent = self->m_sender->sendPaste();
        if (!sent) {
            qCCritical(AppLogger::general).noquote() << "❌ AccessibilityHelper: Paste not sent, text left on the clipboard:"
                                                     << sent.error().message;
            done(sent);
            return;
        }
        qCDebug(AppLogger::general) << "📋 Ctrl+V sent to the focused window";
        QTimer::singleShot(100, self, [text, done] {
            qCInfo(AppLogger::general) << "✅ AccessibilityHelper: Pasted" << text.toUcs4().size() << "chars to focused app";
            done({});
        });
    });
}
