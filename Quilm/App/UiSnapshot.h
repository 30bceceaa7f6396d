#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class QQuickItem;
class QQuickWindow;

/**
 * @brief Writes what the windows show, as JSON, to the file named by QUILM_UI_SNAPSHOT, for the
 * tests that drive the real application (they read texts and states from it and aim their clicks
 * with its geometry). Off unless that variable is set.
 *
 * The file holds {"windows": [{"id", "title", "items": [...]}]}; an item is every visible Qt Quick
 * item with its type, objectName, path (the object names of its named ancestors and its own, joined
 * by "/"), text (where it has one; "truncated" when elided, "overflows" when a one-line text is
 * narrower than its words; its font's pixel size and weight, and "fixedPitch" when monospaced),
 * enabled and checked states, its rectangle in window coordinates, its
 * opacity and scale where not 1, and the properties it animates on change with the animations'
 * lengths ("animations"; null for one not yet run) and easing curves ("easings", by the curve
 * type's name: "InOutQuad"). Written atomically, and only when something
 * changed.
 *
 * A window is listed once a frame of it is on screen, and again after each time it was hidden:
 * before that it shows nothing, and its GUI thread may still be held by the window's first frame
 * (drawn in software, that takes the better part of a second), so a click or key sent to what the
 * file lists would wait.
 *
 * "presses" lists the last mouse button presses the windows received, oldest first, each with its
 * number counted from the start ("n"), its window's id, its place in window coordinates and its
 * button (1 left, 2 middle, 3 right, as the X server numbers them): the test driver confirms by
 * them that a click it sent reached the window where it aimed before it looks at what the click did.
 */
class UiSnapshot : public QObject
{
    Q_OBJECT

public:
    /** @brief Starts writing when QUILM_UI_SNAPSHOT is set; otherwise does nothing. */
    explicit UiSnapshot(QObject *parent = nullptr);

    [[nodiscard]] bool isActive() const { return !m_path.isEmpty(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void write();
    /** @brief Whether a frame of @p window was on screen since it was last shown; watches it from now on. */
    bool drawn(QQuickWindow *window);

    QString m_path;
    QSet<QQuickWindow *> m_watched;
    QSet<QQuickWindow *> m_drawn;
    QByteArray m_last;
    QTimer m_timer;
    /** The last presses received, oldest first; m_pressCount counts them all. */
    QJsonArray m_presses;
    qint64 m_pressCount = 0;
};
