#pragma once

#include "SharedInstance.h"

#include "DesktopSession.h"
#include "Result.h"

#include <QObject>

#include <functional>
#include <memory>

class PasteSender;

/**
 * @brief Puts a dictated text into the focused field of the application in front: the text goes
 * on the clipboard, then the paste keystroke is sent to the focused window. GUI thread.
 */
class AccessibilityHelper : public QObject, public SharedInstance<AccessibilityHelper>
{
    Q_OBJECT

public:
    /** @brief Takes ownership of @p sender. */
    explicit AccessibilityHelper(std::unique_ptr<PasteSender> sender, QObject *parent = nullptr);
    ~AccessibilityHelper() override;

    /**
     * @brief Sets @p text on the clipboard, waits 50 ms, sends the keystroke (after the desktop's
     * consent, when the sender needs it) and waits 100 ms more
     * so the target reads the clipboard before anything changes it; then calls @p done. An Error
     * means no keystroke was sent: the text is still on the clipboard. An empty text calls @p done
     * at once without touching the clipboard.
     */
    void pasteToFocusedElement(const QString &text, std::function<void(Result<void>)> done);
    /** @brief Sets @p text on the clipboard as plain text. */
    static void copyToClipboard(const QString &text);
    /**
     * @brief The keystroke sender for the session's @p paste route; the portal one talks to
     * @p portalService. Where the desktop offers no way to type, every paste is an Error, so the
     * dictation reports the text as copied.
     */
    [[nodiscard]] static std::unique_ptr<PasteSender> senderFor(DesktopSession::Paste paste,
                                                                const QString &portalService = QStringLiteral("org.freedesktop.portal.Desktop"));

private:
    std::unique_ptr<PasteSender> m_sender;

    friend class SharedInstance<AccessibilityHelper>;
    static AccessibilityHelper *makeShared();
};
