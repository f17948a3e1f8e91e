// The plug-in shell as Qt's own loader sees it, with the library in the host's plug-in directory
// (inside sim/sandbox). Loading it runs the mod's start-up, which then moves the file away: the
// checks take it through the loader objects that already hold it, as the host's loader does.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QJsonArray>
#include <QPluginLoader>
#include <QTest>

#include <dlfcn.h>

namespace {
const QString pluginDir = "/usr/local/Kobo/imageformats";
const QString pluginPath = pluginDir + "/libmorwick.so";
}

class tst_Plugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metaData();
    void probeMovesOn();
    void instance();
    void noCapabilities_data();
    void noCapabilities();
    void oneInstance();

private:
    QPluginLoader *loader = nullptr;
    QImageIOPlugin *plugin = nullptr;
};

void tst_Plugin::initTestCase()
{
    QVERIFY(QDir().mkpath(pluginDir));
    QVERIFY(QFile::copy(MWK_LIBRARY, pluginPath));
    QCoreApplication::setLibraryPaths({"/usr/local/Kobo"});
    loader = new QPluginLoader(pluginPath, this);
}

// Read from the file, before anything of the library runs.
void tst_Plugin::metaData()
{
    const QJsonObject meta = loader->metaData();
    QVERIFY(!loader->isLoaded());
    QCOMPARE(meta.value("IID").toString(), QString("org.qt-project.Qt.QImageIOHandlerFactoryInterface"));
    QCOMPARE(meta.value("className").toString(), QString("GPPlugin"));
    QCOMPARE(meta.value("MetaData").toObject(), QJsonObject({{"Keys", QJsonArray{"gp.morwick"}}}));
}

// The host's image reader asks every plug-in of the directory about bytes it does not know:
// GPPlugin is instantiated, declares nothing and the reader goes on to its own formats.
void tst_Plugin::probeMovesOn()
{
    QByteArray unknown("\x01not an image of any format\x02", 28);
    QBuffer buffer(&unknown);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    QVERIFY(!reader.canRead());
    QCOMPARE(reader.error(), QImageReader::UnsupportedFormatError);
    QVERIFY(loader->isLoaded());
    QVERIFY(!QImageReader::supportedImageFormats().contains("gp.morwick"));

    QImage red(4, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer out(&png);
    QVERIFY(out.open(QIODevice::WriteOnly) && red.save(&out, "png"));
    QBuffer in(&png);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QImageReader pngReader(&in);
    QCOMPARE(pngReader.format(), QByteArray("png"));
    QCOMPARE(pngReader.read().pixel(1, 1), red.pixel(1, 1));
}

void tst_Plugin::instance()
{
    QObject *object = loader->instance();
    QVERIFY2(object, qPrintable(loader->errorString()));
    QCOMPARE(object->metaObject()->className(), "GPPlugin");
    QCOMPARE(object->metaObject()->superClass(), &QImageIOPlugin::staticMetaObject);
    QCOMPARE(object->qt_metacast("GPPlugin"), static_cast<void *>(object));
    QVERIFY(!object->parent());
    plugin = qobject_cast<QImageIOPlugin *>(object);
    QVERIFY(plugin);
}

void tst_Plugin::noCapabilities_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("no device, own key") << false << QByteArray("gp.morwick");
    QTest::newRow("no device, png") << false << QByteArray("png");
    QTest::newRow("device, no format") << true << QByteArray();
    QTest::newRow("device, own key") << true << QByteArray("gp.morwick");
    QTest::newRow("device, jpeg") << true << QByteArray("jpeg");
}

void tst_Plugin::noCapabilities()
{
    QFETCH(bool, withDevice);
    QFETCH(QByteArray, format);
    QVERIFY(plugin);
    QByteArray bytes("\x89PNG\r\n\x1a\n and then nothing", 25);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QIODevice *device = withDevice ? &buffer : nullptr;
    QCOMPARE(int(plugin->capabilities(device, format)), 0);
    QCOMPARE(plugin->create(device, format), nullptr);
    QCOMPARE(buffer.pos(), 0);
}

// Qt's entry point hands out one object, the one the loader already holds.
void tst_Plugin::oneInstance()
{
    QVERIFY(loader->instance());
    void *handle = dlopen(QFile::encodeName(pluginPath).constData(), RTLD_LAZY | RTLD_NOLOAD);
    QVERIFY2(handle, dlerror());
    auto entry = reinterpret_cast<QObject *(*)()>(dlsym(handle, "qt_plugin_instance"));
    QVERIFY(entry);
    QObject *first = entry();
    QCOMPARE(entry(), first);
    QCOMPARE(first, loader->instance());
    QVERIFY(dlsym(handle, "qt_plugin_query_metadata_v2"));
    dlclose(handle);
}

QTEST_GUILESS_MAIN(tst_Plugin)
#include "tst_plugin.moc"
