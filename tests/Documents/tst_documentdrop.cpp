/*
 * Sends synthetic drag events to a real window holding a DocumentDropArea and checks what its
 * filesDropped handler gets. The window's root item is small inline QML that keeps the last list
 * of URLs and counts the drops, so the C++ side reads results back as properties instead of
 * connecting to the signal. Before each test a fresh window is built and exposed, which resets
 * both records. A test then sends an enter event first and a drop or leave after it, as a real
 * drag would.
 */
#include <QDragEnterEvent>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Links the statically built QML modules into this executable; without them the imports in the
// inline QML would not resolve.
Q_IMPORT_QML_PLUGIN(Quilm_DocumentsPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_DesignSystemPlugin)

// Files dragged from the file manager onto the drop area of a real Qt Quick window.
class TstDocumentDrop : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQuickView> m_view;
    // Owned by the view's root item, so it is valid only until the next init() replaces the view.
    QQuickItem *m_area = nullptr;

    // The caller owns the returned object. An empty list or text is left unset, so the data then
    // offers no such format at all.
    static QMimeData *mime(const QList<QUrl> &urls, const QString &text = {})
    {
        auto *data = new QMimeData;
        if (!urls.isEmpty())
            data->setUrls(urls);
        if (!text.isEmpty())
            data->setText(text);
        return data;
    }

    // sendEvent delivers synchronously, so the event's accepted flag is final when this returns.
    // The point (50, 50) lies inside the 300 by 200 drop area.
    bool enter(QMimeData *data)
    {
        QDragEnterEvent event(QPoint(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &event);
        return event.isAccepted();
    }
    bool drop(QMimeData *data)
    {
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &event);
        return event.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(m_view.get(), &event);
    }
    QVariantList received() const { return m_view->rootObject()->property("received").toList(); }
    int drops() const { return m_view->rootObject()->property("drops").toInt(); }

private slots:
    // Runs before each test function and again for each data row, so drop counts start from zero
    // every time.
    void init()
    {
        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(m_view->engine());
        component.setData("import QtQuick\nimport Quilm.Documents\n"
                          "Item { width: 300; height: 200; property var received: []; property int drops: 0\n"
                          "  DocumentDropArea { objectName: 'area'; anchors.fill: parent\n"
                          "    onFilesDropped: (urls) => { parent.received = urls; parent.drops++ } } }",
                          QUrl(QStringLiteral("qrc:/tst_documentdrop.qml")));
        m_view->setContent(QUrl(), &component, component.create());
        // If the QML failed to compile or create, there is no root object, and the component's
        // error text says why.
        QVERIFY2(m_view->rootObject(), qPrintable(component.errorString()));
        m_view->resize(300, 200);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_area = m_view->rootObject()->findChild<QQuickItem *>(QStringLiteral("area"));
        QVERIFY(m_area);
    }

    void dropOfThreeFilesDeliversThreeUrlsOnce()
    {
        const QList<QUrl> files{QUrl::fromLocalFile("/tmp/a.pdf"), QUrl::fromLocalFile("/tmp/b.md"),
                                QUrl::fromLocalFile("/tmp/c.docx")};
        // The events only point to the mime data and do not own it, so it has to outlive both
        // enter and drop.
        std::unique_ptr<QMimeData> data(mime(files));
        QVERIFY(enter(data.get()));
        QCOMPARE(m_area->property("isTargeted").toBool(), true);
        QVERIFY(drop(data.get()));
        QCOMPARE(m_area->property("isTargeted").toBool(), false);
        QCOMPARE(drops(), 1);
        // The URLs come back through a QML var as variants; they are converted to QUrl so that
        // order and content compare directly with the input.
        QList<QUrl> urls;
        for (const QVariant &url : received())
            urls.append(url.toUrl());
        // Every extension reaches the handler: filtering by kind is its step.
        QCOMPARE(urls, files);
    }

    void enteringAndLeavingTogglesTheHighlight()
    {
        std::unique_ptr<QMimeData> data(mime({QUrl::fromLocalFile("/tmp/a.txt")}));
        QVERIFY(enter(data.get()));
        QVERIFY(m_area->property("isTargeted").toBool());
        // Leaving has to clear the highlight without counting as a drop.
        leave();
        QVERIFY(!m_area->property("isTargeted").toBool());
        QCOMPARE(drops(), 0);
    }

    void dragsWithoutFilesAreRefused_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain text") << QList<QUrl>{} << "some dragged words";
        QTest::newRow("web link") << QList<QUrl>{QUrl("https://example.com/a.pdf")} << "";
    }
    void dragsWithoutFilesAreRefused()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        std::unique_ptr<QMimeData> data(mime(urls, text));
        // The result of enter is ignored here: the test looks at what the user would notice, no
        // highlight and no delivered files, even when a drop follows.
        enter(data.get());
        QVERIFY(!m_area->property("isTargeted").toBool());
        drop(data.get());
        QCOMPARE(drops(), 0);
    }

    void onlyTheLocalFilesOfAMixedDropArrive()
    {
        const QUrl file = QUrl::fromLocalFile("/tmp/report.pdf");
        std::unique_ptr<QMimeData> data(mime({QUrl("https://example.com/x.pdf"), file}));
        // One local file is enough for the drag to be accepted; the web link beside it is left out
        // of the delivered list, so two URLs go in and one arrives.
        QVERIFY(enter(data.get()));
        QVERIFY(drop(data.get()));
        QCOMPARE(drops(), 1);
        QCOMPARE(received().size(), 1);
        QCOMPARE(received().first().toUrl(), file);
    }
};

QTEST_MAIN(TstDocumentDrop)
#include "tst_documentdrop.moc"
