// quilm_dragsource [--at X,Y] FILE...
// A drag source for the window tests, standing in for a file manager: it shows a small window, and
// a press of the left button on it starts a real drag (XDND under X11) carrying the files' URLs.
// The test then moves the pointer onto the target with xdotool and releases the button. Prints
// "ready" once its window is shown, "dragging" once the drag has begun, and "dropped <n>" with the
// accepted action (0 when refused)
// when the drag ends, then quits a few seconds later (the target asks for the data after the drop).
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace {

class SourceWindow : public QRasterWindow
{
public:
    explicit SourceWindow(QList<QUrl> urls) : m_urls(std::move(urls)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(40, 110, 200));
    }
    void exposeEvent(QExposeEvent *event) override
    {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !m_announced) {
            m_announced = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || m_dragging)
            return;
        m_dragging = true;
        auto *data = new QMimeData;
        data->setUrls(m_urls);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        // Said from inside the drag's own event loop: the drag has begun.
        QTimer::singleShot(0, this, [] {
            std::printf("dragging\n");
            std::fflush(stdout);
        });
        const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
        std::printf("dropped %d\n", int(action));
        std::fflush(stdout);
        // The target reads the data after the drop is sent: stay a moment to answer it.
        QTimer::singleShot(3000, qApp, &QCoreApplication::quit);
    }

private:
    QList<QUrl> m_urls;
    bool m_announced = false;
    bool m_dragging = false;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QPoint at(0, 0);
    if (args.size() >= 2 && args.first() == QLatin1String("--at")) {
        const QStringList xy = args.at(1).split(QLatin1Char(','));
        if (xy.size() == 2)
            at = QPoint(xy.at(0).toInt(), xy.at(1).toInt());
        args = args.mid(2);
    }
    QList<QUrl> urls;
    for (const QString &path : std::as_const(args))
        urls.append(QUrl::fromLocalFile(path));
    if (urls.isEmpty()) {
        std::fprintf(stderr, "usage: quilm_dragsource [--at X,Y] FILE...\n");
        return 2;
    }
    SourceWindow window(urls);
    window.setTitle(QStringLiteral("quilm-dragsource"));
    window.setFlag(Qt::FramelessWindowHint);
    window.setGeometry(QRect(at, QSize(80, 80)));
    window.show();
    return app.exec();
}
