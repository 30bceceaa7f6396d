#include "AccessibilityHelper.h"

#include "AppLogger.h"
#include "PortalPasteSender.h"
#include "XTestPasteSender.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

namespace {

/** @brief A desktop that lets no application type into another: the text stays on the clipboard. */
class ClipboardOnlyPasteSender : public PasteSender
{
public:
    Result<void> sendPaste() override
    {
        return Error {Error::Kind::Unavailable, QStringLiteral("paste.clipboardOnly"),
                      QStringLiteral("This desktop lets no application type into another; the text is on the clipboard.")};
    }
};

} // namespace

AccessibilityHelper *AccessibilityHelper::makeShared()
{
    const DesktopSession::Decision decision = DesktopSession::decide(DesktopSession::currentFacts());
    return new AccessibilityHelper(senderFor(decision.paste));
}

std::unique_ptr<PasteSender> AccessibilityHelper::senderFor(DesktopSession::Paste paste, const QString &portalService)
{
    switch (paste) {
    case DesktopSession::Paste::XTest:
        return std::make_unique<XTestPasteSender>();
    case DesktopSession::Paste::PortalKeyboard:
        return std::make_unique<PortalPasteSender>(portalService);
    case DesktopSession::Paste::ClipboardOnly:
        break;
    }
    return std::make_unique<ClipboardOnlyPasteSender>();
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
        self->m_sender->sendPasteWhenReady([self, text, done](Result<void> sent) {
            if (!self)
                return;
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
    });
}
