#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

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
 * narrower than its words), enabled and checked states, its rectangle in window coordinates, its
 * opacity and scale where not 1, and the properties it animates on change with the animations'
 * lengths ("animations"; null for one not yet run). Written atomically, and only when something
 * changed.
 *
 * What the file lists of a window is on screen: a state is written once a frame the window began
 * after that state was taken has been swapped (drawn in software on a loaded machine, a frame may
 * reach the screen long after the items changed, and a picture taken meanwhile would not show what
 * the file says). So a window is listed once a frame of it is on screen, and again after each time
 * it was hidden: before that it shows nothing, and its GUI thread may still be held by the window's
 * first frame, so a click or key sent to what the file lists would wait.
 */
class UiSnapshot : public QObject
{
    Q_OBJECT

public:
    /** @brief Starts writing when QUILM_UI_SNAPSHOT is set; otherwise does nothing. */
    explicit UiSnapshot(QObject *parent = nullptr);

    [[nodiscard]] bool isActive() const { return !m_path.isEmpty(); }

private:
    struct Frames;
    /** @brief One window's states: those taken and not yet on screen, oldest first, and the newest that is. */
    struct Track
    {
        std::shared_ptr<Frames> frames;
        std::deque<std::pair<QJsonArray, quint64>> taken;
        std::optional<QJsonArray> shown;
    };

    void write();
    /** @brief @p window's track, made (and the window watched) when first asked for. */
    Track &track(QQuickWindow *window);

    QString m_path;
    std::unordered_map<QQuickWindow *, Track> m_tracks;
    QByteArray m_last;
    QTimer m_timer;
};
