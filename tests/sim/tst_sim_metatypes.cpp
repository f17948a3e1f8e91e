// The host widget classes that a mod creates by class name: each one's Qt meta-type record is
// found in the process's global scope under its mangled name and creates a widget of that class.
#include <QtTest>
#include <QWidget>

#include "nickel.h"

#include <dlfcn.h>

class tst_SimMetaTypes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void create_data();
    void create();
};

// Also what makes the linker keep the host library as a needed one of this program.
void tst_SimMetaTypes::initTestCase()
{
    QVERIFY(Device::getCurrentDevice());
}

void tst_SimMetaTypes::create_data()
{
    QTest::addColumn<QByteArray>("className");
    for (const char *name : {"RegularTouchLabelVPadded", "SettingItemWithCheckBox", "N3Dialog",
                             "LargeHorizMediumTopMarginContainer", "RegularLabelVPadded",
                             "MetaDataHeaderLabel", "N3SettingsReadingView"})
        QTest::newRow(name) << QByteArray(name);
}

void tst_SimMetaTypes::create()
{
    QFETCH(QByteArray, className);
    const QByteArray symbol = "_ZN9QtPrivate25QMetaTypeInterfaceWrapperI" + QByteArray::number(className.size())
                              + className + "E8metaTypeE";
    auto *record = static_cast<const QtPrivate::QMetaTypeInterface *>(dlsym(RTLD_DEFAULT, symbol.constData()));
    QVERIFY2(record, symbol.constData());
    QCOMPARE(record->revision, QtPrivate::QMetaTypeInterfaceWrapper<QObject *>::metaType.revision);
    QVERIFY(record->size > 0);
    QVERIFY(record->metaObjectFn);
    const QMetaObject *meta = record->metaObjectFn(record);
    QVERIFY(meta && meta->inherits(&QWidget::staticMetaObject));
    QCOMPARE(QByteArray(meta->className()), className);

    QWidget parent;
    auto *widget = static_cast<QWidget *>(QMetaType(record).create());
    QVERIFY(widget);
    widget->setParent(&parent);
    QVERIFY(widget->inherits(className.constData()));
    QCOMPARE(widget->parentWidget(), &parent);
}

QTEST_MAIN(tst_SimMetaTypes)
#include "tst_sim_metatypes.moc"
