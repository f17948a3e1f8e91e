// The settings integration inside the stand-in host library, with the mod's whole hook table
// installed in the library's import slots as the start-up installs it. Runs in the sandbox: the mod
// reads its configuration and writes its log under /mnt/onboard, and a failed save is made real
// by a read-only mount of the support folder in the sandbox's own mount namespace.
#include "config.h"
#include "homepreview.h"
#include "morwick.h"
#include "mwk_fixture.h"
#include "nickel.h"
#include "settingsui.h"
#include "syslog_reader.h"
#include "version.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLayout>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <sys/mount.h>

using Record = QtPrivate::QMetaTypeInterface;

// Meta-type records under the names a host would export them by, made from a stand-in class's
// own record with one field changed (initTestCase fills them in).
#define MWK_FIXTURE_RECORD(variable, mangledClass)                                                 \
    alignas(Record) __attribute__((visibility("default"))) unsigned char variable[sizeof(Record)] \
        asm("_ZN9QtPrivate25QMetaTypeInterfaceWrapperI" mangledClass "E8metaTypeE")
// The number in front of each name is its length, as the Itanium C++ mangling wants it: SizeZero
// has 8 letters, so "8SizeZero". A wrong length would export another symbol than the one
// recordSymbol() asks for. The arrays are raw bytes here and hold a usable record only after
// initTestCase() has copied one in.
MWK_FIXTURE_RECORD(sizeZero, "8SizeZero");
MWK_FIXTURE_RECORD(sizeOneMiB, "10SizeOneMiB");
MWK_FIXTURE_RECORD(sizePastOneMiB, "14SizePastOneMiB");
MWK_FIXTURE_RECORD(alignZero, "9AlignZero");
MWK_FIXTURE_RECORD(alignThree, "10AlignThree");
MWK_FIXTURE_RECORD(alignEight, "10AlignEight");
MWK_FIXTURE_RECORD(alignSixteen, "12AlignSixteen");
MWK_FIXTURE_RECORD(plainObject, "11PlainObject");
MWK_FIXTURE_RECORD(otherRevision, "13OtherRevision");
MWK_FIXTURE_RECORD(noMetaObject, "12NoMetaObject");
MWK_FIXTURE_RECORD(nullMetaObject, "14NullMetaObject");
MWK_FIXTURE_RECORD(noDefaultConstructor, "20NoDefaultConstructor");
// A record whose address lies in no loaded segment: an absolute symbol.
asm(".globl _ZN9QtPrivate25QMetaTypeInterfaceWrapperI7OutsideE8metaTypeE\n"
    ".set _ZN9QtPrivate25QMetaTypeInterfaceWrapperI7OutsideE8metaTypeE, 0x1000\n");

namespace {

using mwk_test::configPath;
using mwk_test::logPath;
using mwk_test::readFile;
using mwk_test::supportFolder;
using mwk_test::writeFile;

// Puts the name together from its length and its letters, so "N3Dialog" gives
// "...WrapperI8N3DialogE8metaTypeE". This fits plain class names only; a class in a namespace is
// mangled differently.
QByteArray recordSymbol(const QByteArray &type)
{
    return "_ZN9QtPrivate25QMetaTypeInterfaceWrapperI" + QByteArray::number(type.size()) + type + "E8metaTypeE";
}

// QObject's own meta-object does not derive from QWidget's, which makes PlainObject's record
// describe an object that is not a widget.
const QMetaObject *objectMetaObject(const Record *)
{
    return &QObject::staticMetaObject;
}

// For a record that has a meta-object function whose answer is null. NoMetaObject covers the other
// case, where the function pointer itself is null.
const QMetaObject *noMetaObjectAtAll(const Record *)
{
    return nullptr;
}

// Hand edits reach the shared configuration at its next save; mwk_log:0 comes back unchanged.
bool setConfig(const QByteArray &keys)
{
    return writeFile(configPath, "mwk_log:0\n" + keys) && mwk_global_config_set_bool("mwk_log", false);
}

int modLogCount(const QByteArray &message)
{
    return mwk_test::logCount(message);
}

// Whether a system log line since the mark is the message followed by its source location.
bool systemLogHas(unsigned mark, const QByteArray &message)
{
    // The caller owns the returned text. The QByteArray made from it is a copy, so the text can be
    // freed before the lines are looked at.
    char *messages = mwk_log_since(mark);
    const QList<QByteArray> lines = QByteArray(messages).split('\n');
    free(messages);
    for (const QByteArray &line : lines)
        if (line.startsWith("(Morwick) " + message + " (src/settingsui.cpp:"))
            return true;
    return false;
}

QWidget *currentView()
{
    return sim::currentView();
}

QWidget *findIn(QWidget *root, const char *name)
{
    // A null root gives null, so a lookup inside a page that did not open ends in a failed check
    // and not in a crash.
    return root ? root->findChild<QWidget *>(QString::fromLatin1(name)) : nullptr;
}

// Object names in the order the pager reports its entries, which is what the position tests
// compare. Without a pager the list is empty.
QStringList pagerEntries(QWidget *view)
{
    QStringList names;
    auto *pager = view->findChild<PagingContainer *>(QStringLiteral("settingsPager"));
    if (pager)
        for (QWidget *entry : pager->entries())
            names.append(entry->objectName());
    return names;
}

// The settings screen opened the way the host opens it; its view is constructed inside the host
// library, through the constructor's import slot.
QWidget *openSettingsScreen()
{
    sim::openSettings();
    // The current view after opening is the host's dialog and the settings view is a child of it.
    // Tests that need the dialog itself therefore take currentView() separately, before they tap
    // the entry.
    return currentView()->findChild<N3SettingsView *>();
}

// Null means there was no entry to tap. Otherwise the result is whatever view is on top after the
// click, which is still the old one if the click opened nothing; this is why callers compare it
// with the host's dialog.
QWidget *tapEntry(QWidget *settingsView)
{
    QWidget *entry = findIn(settingsView, "mwkHomeScreen");
    if (!entry)
        return nullptr;
    QTest::mouseClick(entry, Qt::LeftButton);
    return currentView();
}

QWidget *openPage()
{
    QWidget *view = openSettingsScreen();
    return view ? tapEntry(view) : nullptr;
}

QStringList bodyItems(QWidget *page)
{
    QStringList names;
    QWidget *body = findIn(page, "mwkEditorBody");
    if (!body)
        return names;
    // Spacers and nested layouts have no widget and are passed over, so the list holds just the
    // named widgets, from top to bottom.
    for (int i = 0; i < body->layout()->count(); i++)
        if (QWidget *widget = body->layout()->itemAt(i)->widget())
            names.append(widget->objectName());
    return names;
}

QCheckBox *checkBox(QWidget *page, const char *key)
{
    // The key is the object name of the whole row; the check box is looked for inside that row,
    // since the row is what carries the name.
    QWidget *item = findIn(page, key);
    return item ? item->findChild<QCheckBox *>() : nullptr;
}

QString labelText(QWidget *page, const char *name)
{
    auto *label = qobject_cast<QLabel *>(findIn(page, name));
    // A missing label gives a text of its own, so a failed comparison tells it apart from a label
    // that is there but empty.
    return label ? label->text() : QStringLiteral("(missing)");
}

// A finger's tap on the preview's region for the key.
void touchRegion(QWidget *page, const QString &key)
{
    // One touch device serves every call in the process; a new one per call would register another
    // device each time.
    static QPointingDevice *screen = QTest::createTouchDevice();
    auto *button = page->findChild<QAbstractButton *>(QStringLiteral("mwkPreview_") + key);
    // A failure here returns from this helper only. The calling test runs on, and its later checks
    // then see a page that was not touched.
    QVERIFY2(button && button->isVisible(), qPrintable(key));
    const QPoint at = button->rect().center();
    // With automatic commit off, press and release go out as two separate events, each at its own
    // commit(). The point is in the button's coordinates, because the button is passed along with
    // it.
    auto touch = QTest::touchEvent(button->window(), screen, false);
    touch.press(0, at, button).commit();
    touch.release(0, at, button).commit();
}

void emitToggled(QWidget *preview, const QString &key, bool hidden)
{
    // Invoking the signal by name runs whatever is connected to it without a button being pressed.
    // That allows a key for which the preview has no region, and a preview whose page is already
    // closed.
    QMetaObject::invokeMethod(preview, "toggled", Qt::DirectConnection, Q_ARG(QString, key), Q_ARG(bool, hidden));
}

// The support folder read-only for as long as the object lives: a bind mount inside the sandbox.
struct ReadOnlyFolder {
    // Must stay declared ahead of mounted, because members are initialised in the order of
    // declaration and the mount calls read this path.
    QByteArray path = supportFolder.toLocal8Bit();
    // Two steps are needed: Linux ignores the read-only flag on the call that creates a bind
    // mount, so a remount has to set it. If only the second step fails, mounted is false and the
    // destructor still takes the first bind away.
    bool mounted = mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0
                   && mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    ~ReadOnlyFolder() { umount(path.constData()); }
};

struct SegmentQuery {
    // Stays null when no fitting segment was found; nativeRange_data() checks for that before it
    // uses the range.
    const void *start = nullptr;
    size_t size = 0;
};

// The first readable, not writable segment of this program.
int findSegment(dl_phdr_info *info, size_t, void *data)
{
    auto *query = static_cast<SegmentQuery *>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const auto &header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && (header.p_flags & PF_R) && !(header.p_flags & PF_W)) {
            // Program headers hold addresses relative to where the object was loaded, so the load
            // base is added to get a real pointer.
            query->start = reinterpret_cast<const void *>(info->dlpi_addr + header.p_vaddr);
            query->size = header.p_memsz;
            return 1;
        }
    }
    // Ends the walk even without a match. The first object that dl_iterate_phdr reports is the
    // program itself, and the libraries after it must not be searched.
    return 1;
}

} // namespace

// Qt Test runs the slots in the order they are declared here, with init() and cleanup() around
// each test and each data row. That order matters: pageBeforeHomeWasShown() has to come before the
// other tests, since it checks the state before Home exists and then shows Home, whose widget the
// later tests use.
class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageBeforeHomeWasShown();

    void records_data();
    void records();
    void nativeWidgetParent();
    void nativeRange_data();
    void nativeRange();
    void copyStyle_data();
    void copyStyle();

    void entryPosition_data();
    void entryPosition();
    void addWidgetOutsideConstruction();
    void tapEntryTwice();
    void pageOnDevice_data();
    void pageOnDevice();
    void masterSwitchOff();
    void savedKeyReconfigures_data();
    void savedKeyReconfigures();
    void legacyMiddleRowKey_data();
    void legacyMiddleRowKey();
    void failedSave_data();
    void failedSave();
    void layoutAdjustments();
    void closeForwardedNextPass();
    void closedPageStillSaves();
    void deferredLayoutDroppedWithPage();
    void settingsViewDestroyedWhilePageOpen();

private:
    // Null until the first test has shown Home; the host's widget from then on. cleanup() chooses
    // its way back by it.
    QWidget *home = nullptr;
};

void tst_Settings::initTestCase()
{
    // The configuration has to be on disk before mwk_init() runs at the end of this function.
    QVERIFY(mwk_test::writeConfig("mwk_log:0\nmwk_enabled:1\n"));

    const auto *model = static_cast<const Record *>(dlsym(RTLD_DEFAULT, recordSymbol("N3Dialog").constData()));
    QVERIFY(model);
    // Every record starts as a full copy of N3Dialog's, constructor and destructor included. Each
    // then differs in one field, so a refusal in records() can only come from that field, and a
    // widget that does get made is an N3Dialog.
    for (unsigned char *fixture : {sizeZero, sizeOneMiB, sizePastOneMiB, alignZero, alignThree, alignEight,
                                   alignSixteen, plainObject, otherRevision, noMetaObject, nullMetaObject,
                                   noDefaultConstructor})
        memcpy(fixture, model, sizeof(Record));
    auto field = [](unsigned char *fixture) { return reinterpret_cast<Record *>(fixture); };
    field(sizeZero)->size = 0;
    // 1048576 is 1024 * 1024, the largest size the records() rows expect to be accepted; the next
    // record is one byte larger and expected to be refused.
    field(sizeOneMiB)->size = 1048576;
    field(sizePastOneMiB)->size = 1048577;
    field(alignZero)->alignment = 0;
    field(alignThree)->alignment = 3;
    field(alignEight)->alignment = 8;
    field(alignSixteen)->alignment = 16;
    field(plainObject)->metaObjectFn = objectMetaObject;
    // The sum is an int, so it is cast back to the field's 16-bit type.
    field(otherRevision)->revision = ushort(model->revision + 1);
    field(noMetaObject)->metaObjectFn = nullptr;
    field(nullMetaObject)->metaObjectFn = noMetaObjectAtAll;
    field(noDefaultConstructor)->defaultCtr = nullptr;

    // The start-up's hook step and init callback, on the stand-in library.
    void *nickel = dlopen(MWK_HOST_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already in the process. Null here means it
    // was not linked in under this name, and no second copy gets loaded to hide that.
    QVERIFY(nickel);
    // The table ends at the row without a symbol name. For each row the replacement is looked up
    // by name among the program's own exports, and what gp_dlhook() returns is kept in the row's
    // out pointer; null fails the run with the name of the symbol. All this comes before
    // sim::start(), so the host starts with the hooks in place.
    for (gp_hook *row = Grapnel.hook; row->sym; row++) {
        *row->out = gp_dlhook(nickel, row->sym, dlsym(RTLD_DEFAULT, row->sym_new));
        QVERIFY2(*row->out, row->sym);
    }
    QCOMPARE(mwk_init(), 0);
    sim::start(false);
}

void tst_Settings::init()
{
    // Device type, settings plan and configuration outlive a test, so each one is put back here
    // before the next test or data row.
    Device::getCurrentDevice()->tolino = false;
    sim::setSettingsPlan({});
    // Later tests count on these values: failedSave() needs the top right tile hidden at its
    // start, and closedPageStillSaves() needs the third row hidden.
    QVERIFY(setConfig("mwk_enabled:1\nhide_home_row1col2_enabled:1\nhide_home_row3_enabled:1\n"));
}

void tst_Settings::cleanup()
{
    // Before Home has been shown there is no view to return to, so the views are taken down one by
    // one until none is left.
    if (home)
        sim::showHome();
    else
        while (currentView())
            sim::back();
    // processEvents() does not carry out deferred deletions, so they are sent by hand. Otherwise a
    // closed page could live on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs first: Home has not been shown in this process yet, so there is nothing to picture.
void tst_Settings::pageBeforeHomeWasShown()
{
    QWidget *page = openPage();
    QVERIFY(page);
    QCOMPARE(labelText(page, "mwkPreviewInstructions"), QStringLiteral("Open Home, then return here to edit its layout."));
    QVERIFY(!page->findChild<HomePreview *>());
    // Takes the last two items of the body: the instructions stand where the preview would be,
    // directly above the version.
    QCOMPARE(bodyItems(page).mid(bodyItems(page).size() - 2),
             (QStringList{"mwkPreviewInstructions", "mwkVersion"}));
    // With no preview, saving touches only the switches.
    QTest::mouseClick(checkBox(page, "mwk_enabled"), Qt::LeftButton);
    QVERIFY(!checkBox(page, "mwk_enabled")->isChecked());
    // The value passed along is the opposite of the one expected, so a read that merely handed it
    // back would fail the check.
    QCOMPARE(mwk_global_config_bool("mwk_enabled", 1), 0);

    // From here on Home exists for the rest of the run, and cleanup() returns to it in place of
    // emptying the view stack.
    sim::showHome();
    home = currentView();
}

// Both limits are tested from either side: size 1,048,576 is accepted and 1,048,577 refused,
// alignment 8 accepted and 16 refused. A refused record must give no widget at all.
void tst_Settings::records_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("created");
    QTest::newRow("host class") << QByteArray("N3Dialog") << true;
    QTest::newRow("size 0") << QByteArray("SizeZero") << false;
    QTest::newRow("size 1,048,576") << QByteArray("SizeOneMiB") << true;
    QTest::newRow("size 1,048,577") << QByteArray("SizePastOneMiB") << false;
    QTest::newRow("alignment 0") << QByteArray("AlignZero") << false;
    QTest::newRow("alignment 3") << QByteArray("AlignThree") << false;
    QTest::newRow("alignment 8") << QByteArray("AlignEight") << true;
    QTest::newRow("alignment 16") << QByteArray("AlignSixteen") << false;
    QTest::newRow("not a widget class") << QByteArray("PlainObject") << false;
    QTest::newRow("record of another layout") << QByteArray("OtherRevision") << false;
    QTest::newRow("no meta-object function") << QByteArray("NoMetaObject") << false;
    QTest::newRow("no meta-object") << QByteArray("NullMetaObject") << false;
    QTest::newRow("no default constructor") << QByteArray("NoDefaultConstructor") << false;
    QTest::newRow("outside mapped memory") << QByteArray("Outside") << false;
    QTest::newRow("missing class") << QByteArray("NoSuchWidget") << false;
}

void tst_Settings::records()
{
    QFETCH(QByteArray, type);
    QFETCH(bool, created);
    // The checks below make sure that each row tests what it is named for: the missing class has
    // no symbol, the outside one has the absolute address 0x1000 set at the top, and the rest
    // resolve to a real record.
    void *record = dlsym(RTLD_DEFAULT, recordSymbol(type).constData());
    if (type == "NoSuchWidget")
        QVERIFY(!record);
    else if (type == "Outside")
        QCOMPARE(record, reinterpret_cast<void *>(0x1000));
    else
        QVERIFY2(record, "the fixture's record is found by its name");

    QWidget parent;
    QWidget *widget = nativeWidget(type.constData(), &parent);
    QCOMPARE(widget != nullptr, created);
    if (!widget)
        return;
    // Holds for the altered records too, because their constructor was copied from N3Dialog.
    QVERIFY(widget->inherits("N3Dialog"));
    QCOMPARE(widget->parentWidget(), &parent);
    // Made with the record's size and alignment, so it goes back the same way.
    widget->setParent(nullptr);
    QMetaType(static_cast<const Record *>(record)).destroy(widget);
}

void tst_Settings::nativeWidgetParent()
{
    QWidget *top = nativeWidget("N3Dialog", nullptr);
    QVERIFY(top);
    QVERIFY(!top->parent());
    QVERIFY(top->isWindow());
    QWidget parent;
    QWidget *child = nativeWidget("MetaDataHeaderLabel", &parent);
    QVERIFY(qobject_cast<QLabel *>(child));
    QCOMPARE(child->parentWidget(), &parent);
    QVERIFY(!child->isWindow());
    // Without a parent nothing else would delete it; the child goes with its parent at the end of
    // the function.
    delete top;
}

// The rows are taken from the running program's own memory map, so the segment's exact first and
// last bytes can be tried whatever address it was loaded at.
void tst_Settings::nativeRange_data()
{
    SegmentQuery readOnly;
    dl_iterate_phdr(findSegment, &readOnly);
    QVERIFY(readOnly.start);
    const auto *start = static_cast<const char *>(readOnly.start);
    // One past the last byte. The segment's last 16 bytes therefore start at end - 16, and asking
    // for 17 from there goes one byte too far.
    const auto *end = start + readOnly.size;
    static const char staticData[] = "a static array of this program";
    // Static, as is the array above, because a row keeps just the pointer and the test reads it
    // after this function has returned.
    static char *heap = new char[64];

    QTest::addColumn<const void *>("pointer");
    QTest::addColumn<unsigned>("size");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<bool>("inside");
    // In ELF's segment flags 4 is PF_R and 6 is PF_R with PF_W, so the row that asks for 6 on this
    // read-only segment has to be refused although its address range fits.
    QTest::newRow("static data") << static_cast<const void *>(staticData) << unsigned(sizeof staticData) << 4u << true;
    QTest::newRow("segment start") << static_cast<const void *>(start) << 16u << 4u << true;
    QTest::newRow("segment's last bytes") << static_cast<const void *>(end - 16) << 16u << 4u << true;
    QTest::newRow("one byte past the segment") << static_cast<const void *>(end - 16) << 17u << 4u << false;
    QTest::newRow("writable asked of a read-only segment") << static_cast<const void *>(start) << 16u << 6u << false;
    QTest::newRow("heap") << static_cast<const void *>(heap) << 64u << 4u << false;
    QTest::newRow("null") << static_cast<const void *>(nullptr) << 1u << 4u << false;
}

void tst_Settings::nativeRange()
{
    QFETCH(const void *, pointer);
    QFETCH(unsigned, size);
    QFETCH(unsigned, flags);
    QFETCH(bool, inside);
    QCOMPARE(gp_native_range(pointer, size, flags), inside);
}

void tst_Settings::copyStyle_data()
{
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<bool>("dynamicProperties");
    QTest::newRow("style sheet and dynamic properties") << QStringLiteral("QLabel { color: black; }") << true;
    QTest::newRow("no style sheet, no dynamic properties") << QString() << false;
}

// Pins down both sides of the copy. Style sheet, size policy, minimum and maximum size and dynamic
// properties come over; object name, tool tip and font stay the target's own.
void tst_Settings::copyStyle()
{
    QFETCH(QString, styleSheet);
    QFETCH(bool, dynamicProperties);
    QWidget source;
    source.setObjectName(QStringLiteral("source"));
    source.setStyleSheet(styleSheet);
    if (dynamicProperties) {
        source.setProperty("rowStyle", QStringLiteral("setting"));
        source.setProperty("level", 3);
    }
    source.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    source.setMinimumSize(10, 64);
    source.setMaximumSize(500, 64);
    source.setToolTip(QStringLiteral("declared property"));
    QFont font = source.font();
    font.setPointSize(31);
    source.setFont(font);

    QWidget target;
    target.setObjectName(QStringLiteral("target"));
    // The target starts with a sheet of its own, so the row without a source sheet shows that an
    // empty one replaces it and does not leave the red in place.
    target.setStyleSheet(QStringLiteral("QWidget { color: red; }"));
    target.setProperty("ownProperty", 1);
    ::copyStyle(&target, &source);

    QCOMPARE(target.styleSheet(), styleSheet);
    QCOMPARE(target.sizePolicy(), source.sizePolicy());
    QCOMPARE(target.minimumSize(), QSize(10, 64));
    QCOMPARE(target.maximumSize(), QSize(500, 64));
    // The target's own dynamic property survives and stays first; the copied ones follow in the
    // order they were set on the source.
    QList<QByteArray> expected{"ownProperty"};
    if (dynamicProperties)
        expected += {"rowStyle", "level"};
    // Qt keeps some bookkeeping of its style sheets in dynamic properties of its own.
    QList<QByteArray> names = target.dynamicPropertyNames();
    names.removeIf([](const QByteArray &name) { return name.startsWith("_q_"); });
    QCOMPARE(names, expected);
    if (dynamicProperties) {
        QCOMPARE(target.property("rowStyle"), QVariant(QStringLiteral("setting")));
        QCOMPARE(target.property("level"), QVariant(3));
    }
    QCOMPARE(target.objectName(), QStringLiteral("target"));
    QVERIFY(target.toolTip().isEmpty());
    QVERIFY(target.font().pointSize() != 31);
}

// A plan item names the container and the entry the host adds to it, with a prefix for the special
// ways of adding. The mod's entry goes directly above the reading entry, but only if that one is
// added to the settings pager, with the expected class, during construction and on the same
// thread. The last four rows each break one of these conditions and expect no entry.
void tst_Settings::entryPosition_data()
{
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("between A and reading")
        << QStringList{"pager:accountsSettings", "pager:readingSettings", "pager:energySettings"}
        << QStringList{"accountsSettings", "mwkHomeScreen", "readingSettings", "energySettings"};
    QTest::newRow("reading first")
        << QStringList{"pager:readingSettings", "pager:energySettings"}
        << QStringList{"mwkHomeScreen", "readingSettings", "energySettings"};
    QTest::newRow("another container's entries not counted")
        << QStringList{"shortcuts:syncEntry", "pager:accountsSettings", "shortcuts:helpEntry", "pager:readingSettings"}
        << QStringList{"accountsSettings", "mwkHomeScreen", "readingSettings"};
    // The host moves the twice-added entry to the end; the first addition gives the place.
    QTest::newRow("reading added twice")
        << QStringList{"pager:accountsSettings", "pager:readingSettings", "pager:energySettings", "pager:readingSettings"}
        << QStringList{"accountsSettings", "mwkHomeScreen", "energySettings", "readingSettings"};
    QTest::newRow("reading on the other container only")
        << QStringList{"pager:accountsSettings", "shortcuts:readingSettings"} << QStringList{"accountsSettings"};
    QTest::newRow("reading entry of another class")
        << QStringList{"pager:accountsSettings", "plain:pager:readingSettings"}
        << QStringList{"accountsSettings", "readingSettings"};
    QTest::newRow("reading added after construction")
        << QStringList{"pager:accountsSettings", "late:pager:readingSettings"}
        << QStringList{"accountsSettings", "readingSettings"};
    QTest::newRow("reading added on another thread")
        << QStringList{"pager:accountsSettings", "worker:pager:readingSettings"}
        << QStringList{"accountsSettings", "readingSettings"};
}

void tst_Settings::entryPosition()
{
    QFETCH(QStringList, plan);
    QFETCH(QStringList, entries);
    sim::setSettingsPlan(plan);
    // The log runs on through all tests, so the count is taken before the screen opens and only
    // the difference is judged.
    const int added = modLogCount("settings: added Morwick settings above Reading settings");
    QWidget *view = openSettingsScreen();
    QVERIFY(view);
    // Lets queued work run before the entries are compared, so that an entry put in late would be
    // seen.
    QCoreApplication::processEvents();
    QCOMPARE(pagerEntries(view), entries);
    const bool hasEntry = entries.contains(QStringLiteral("mwkHomeScreen"));
    QCOMPARE(modLogCount("settings: added Morwick settings above Reading settings"), added + (hasEntry ? 1 : 0));
    // The HomeSettings object and the entry come together: one of each, or neither.
    QCOMPARE(view->findChildren<HomeSettings *>().size(), hasEntry ? 1 : 0);
    if (!hasEntry)
        return;
    auto *entry = qobject_cast<QLabel *>(findIn(view, "mwkHomeScreen"));
    QWidget *reading = findIn(view, "readingSettings");
    QVERIFY(entry->inherits("RegularTouchLabelVPadded"));
    QCOMPARE(entry->text(), QStringLiteral("Morwick settings"));
    QCOMPARE(entry->minimumSize(), reading->minimumSize());
    QCOMPARE(entry->sizePolicy(), reading->sizePolicy());
}

// Outside a settings view's construction the host's addWidget works as without the mod.
void tst_Settings::addWidgetOutsideConstruction()
{
    QWidget *view = openSettingsScreen();
    auto *pager = view->findChild<PagingContainer *>(QStringLiteral("settingsPager"));
    auto *extra = new QLabel(pager);
    extra->setObjectName(QStringLiteral("extra"));
    // The view is complete by now, so this call must add the label and nothing more; a second
    // mwkHomeScreen would show up in the count below.
    pager->addWidget(extra);
    QCOMPARE(pagerEntries(view).last(), QStringLiteral("extra"));
    QCOMPARE(pagerEntries(view).count(QStringLiteral("mwkHomeScreen")), 1);
}

void tst_Settings::tapEntryTwice()
{
    QWidget *view = openSettingsScreen();
    QWidget *hostDialog = currentView();
    // Counted before the first tap. Two taps while the page is open may raise the count by one
    // only, and the tap after closing brings it to two.
    const int opened = modLogCount("settings: opened Morwick settings");
    QWidget *page = tapEntry(view);
    QVERIFY(page && page != hostDialog);
    QCOMPARE(sim::viewName(page), QStringLiteral("dialog"));
    // The signal is sent straight to the entry, as the open page is now the current view. The page
    // has to stay the same one.
    QMetaObject::invokeMethod(findIn(view, "mwkHomeScreen"), "tapped", Q_ARG(bool, false));
    QCOMPARE(currentView(), page);
    QCOMPARE(modLogCount("settings: opened Morwick settings"), opened + 1);

    QPointer<QWidget> first = page;
    QTest::mouseClick(findIn(page, "backButton"), Qt::LeftButton);
    QCOMPARE(sim::viewName(currentView()), QStringLiteral("settings"));
    // The closed page is disposed of by a deferred deletion, and the pointer becomes null only
    // once that has run. The tap below then shows that the entry works again after the first page
    // is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    QWidget *second = tapEntry(view);
    QVERIFY(second && second != hostDialog);
    QCOMPARE(modLogCount("settings: opened Morwick settings"), opened + 2);
}

void tst_Settings::pageOnDevice_data()
{
    QTest::addColumn<bool>("tolino");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("Kobo") << false
                          << QStringList{"mwkGeneralHeading", "mwk_enabled", "mwkPreviewHeading", "mwkHomePreview", "mwkVersion"};
    QTest::newRow("Tolino") << true
                            << QStringList{"mwkGeneralHeading", "mwk_enabled", "tolino_home_books_enabled",
                                           "mwkPreviewHeading", "mwkHomePreview", "mwkVersion"};
}

void tst_Settings::pageOnDevice()
{
    QFETCH(bool, tolino);
    QFETCH(QStringList, items);
    Device::getCurrentDevice()->tolino = tolino;
    QWidget *page = openPage();
    QVERIFY(page);
    QCOMPARE(bodyItems(page), items);

    QCOMPARE(labelText(page, "mwkGeneralHeading"), QStringLiteral("GENERAL"));
    QCOMPARE(labelText(page, "mwkPreviewHeading"), QStringLiteral("PREVIEW"));
    QVERIFY(findIn(page, "mwkGeneralHeading")->inherits("MetaDataHeaderLabel"));
    QCOMPARE(findIn(page, "mwkGeneralHeading")->property("headingStyle"), QVariant(QStringLiteral("section")));
    QWidget *master = findIn(page, "mwk_enabled");
    QVERIFY(master->inherits("SettingItemWithCheckBox"));
    // Searched inside the row, not the page: on a Tolino both rows have a label called
    // settingLabel, and a search from the page would find just one of them.
    QCOMPARE(labelText(master, "settingLabel"), QStringLiteral("Customize Home screen:"));
    QCOMPARE(checkBox(page, "mwk_enabled")->text(), QStringLiteral("On"));
    QCOMPARE(master->property("rowStyle"), QVariant(QStringLiteral("setting")));
    QVERIFY(checkBox(page, "mwk_enabled")->isChecked());
    if (tolino)
        QCOMPARE(labelText(findIn(page, "tolino_home_books_enabled"), "settingLabel"),
                 QStringLiteral("Show books without signing in:"));
    QCOMPARE(labelText(page, "title"), QStringLiteral("Morwick settings"));
    QCOMPARE(labelText(page, "titleLarge"), QStringLiteral("Home layout"));
    QCOMPARE(labelText(page, "mwkTapHint"), QStringLiteral("Tap to hide or show"));
    // The version, in smaller type than the page's text, at the bottom.
    QCOMPARE(labelText(page, "mwkVersion"), QStringLiteral("Morwick ") + QLatin1String(mwk_version));
    const QFont small = findIn(page, "mwkVersion")->font(), body = findIn(page, "mwkTapHint")->font();
    // A font set in points reports a pixel size of -1, so pixels are compared when the small font
    // has them and points otherwise.
    QVERIFY(small.pixelSize() > 0 ? small.pixelSize() < body.pixelSize() : small.pointSizeF() < body.pointSizeF());
    QVERIFY(findIn(page, "backButton")->isVisible());
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("showBookProgressBar")));
}

void tst_Settings::masterSwitchOff()
{
    Device::getCurrentDevice()->tolino = true;
    // Replaces what init() wrote and has to come before the page opens, since the first checks
    // look at the page as it is built from these values.
    QVERIFY(setConfig("mwk_enabled:0\ntolino_home_books_enabled:1\n"));
    QWidget *page = openPage();
    QVERIFY(page);
    QWidget *tolino = findIn(page, "tolino_home_books_enabled");
    QVERIFY(tolino->isVisible());
    QVERIFY(!tolino->isEnabled());
    // Switching the mod off greys this row but leaves its stored choice alone: the box stays
    // checked, and the key still reads 1 after the master switch has gone on and off again.
    QVERIFY(checkBox(page, "tolino_home_books_enabled")->isChecked());
    QVERIFY(findIn(page, "mwk_enabled")->isEnabled());
    QVERIFY(!checkBox(page, "mwk_enabled")->isChecked());

    QTest::mouseClick(checkBox(page, "mwk_enabled"), Qt::LeftButton);
    QCOMPARE(mwk_global_config_bool("mwk_enabled", 0), 1);
    QVERIFY(tolino->isEnabled());
    QTest::mouseClick(checkBox(page, "mwk_enabled"), Qt::LeftButton);
    QVERIFY(!tolino->isEnabled());
    QCOMPARE(mwk_global_config_bool("tolino_home_books_enabled", 0), 1);
}

void tst_Settings::savedKeyReconfigures_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("rebuilt");
    QTest::newRow("master key") << QStringLiteral("mwk_enabled") << true;
    QTest::newRow("Tolino books key") << QStringLiteral("tolino_home_books_enabled") << true;
    // Hiding a tile must not rebuild the slot, so the row expects the old widget to be alive
    // still.
    QTest::newRow("hide key") << QStringLiteral("hide_home_row3_enabled") << false;
}

// The host rebuilds the current read's slot whenever its controller configures the Home widgets.
void tst_Settings::savedKeyReconfigures()
{
    QFETCH(QString, key);
    QFETCH(bool, rebuilt);
    QWidget *page = openPage();
    QVERIFY(page);
    // Becomes null when the host replaces the slot's widget, which is how the test sees that Home
    // was configured again.
    QPointer<QWidget> currentRead = findIn(home, "row1col1");
    QVERIFY(currentRead);
    auto *settings = static_cast<QWidget *>(sim::mainWindow())->findChild<HomeSettings *>();
    QVERIFY(settings);
    // Saves the opposite of the current value, so the key really changes: with mwk_enabled:1 from
    // init() it saves false, and the same goes for hide_home_row3_enabled:1.
    settings->save(key, !mwk_global_config_bool(key.toLatin1().constData(), key == QLatin1String("mwk_enabled")));
    // The old widget may only be marked for deletion at this point; without this call it could
    // still look alive after a rebuild.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(currentRead.isNull(), rebuilt);
}

// The old key hides both tiles of the middle row, whatever the column keys say. In the first row
// it is 1 and My Books is tapped back: the old key becomes 0, and hide_home_row2col2_enabled:1 is
// added so the other tile stays hidden. In the second it is already 0, so just the column's key
// changes. Comments in the file stay as they were.
void tst_Settings::legacyMiddleRowKey_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("whole row hidden")
        << QByteArray("# middle row\nhide_home_row2_enabled:1 # legacy\nhide_home_row2col1_enabled:0\n")
        << QByteArray("# middle row\nhide_home_row2_enabled:0 # legacy\nhide_home_row2col1_enabled:0\n"
                      "hide_home_row2col2_enabled:1\n");
    QTest::newRow("whole row shown")
        << QByteArray("# middle row\nhide_home_row2_enabled:0 # legacy\nhide_home_row2col1_enabled:1\n")
        << QByteArray("# middle row\nhide_home_row2_enabled:0 # legacy\nhide_home_row2col1_enabled:0\n");
}

void tst_Settings::legacyMiddleRowKey()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QVERIFY(setConfig(before));
    QWidget *page = openPage();
    QVERIFY(page);
    auto *preview = page->findChild<HomePreview *>();
    QVERIFY(preview);
    const QByteArray log = readFile(logPath);
    touchRegion(page, QStringLiteral("hide_home_row2col1_enabled"));
    QCOMPARE(readFile(configPath), "mwk_log:0\n" + after);
    // Cuts off what was in the log before the touch, so only this save is counted. It must log one
    // line, even in the first row where two lines of the file change.
    const QByteArray written = readFile(logPath).mid(log.size());
    QCOMPARE(written.count("settings: saved "), 1);
    QVERIFY(written.contains("settings: saved hide_home_row2col1_enabled:0"));
    // The My Books tile is back and the other column stays hidden.
    QVERIFY(findIn(home, "row2col1")->isEnabled());
    // The expected state is read from the row's own result: the second tile is disabled exactly
    // when the file ends up with its hide key at 1.
    QCOMPARE(findIn(home, "row2col2")->isEnabled(), !after.contains("row2col2_enabled:1"));
}

void tst_Settings::failedSave_data()
{
    QTest::addColumn<bool>("readOnlyStorage");
    QTest::addColumn<QString>("key");
    QTest::newRow("read-only storage, master switch") << true << QStringLiteral("mwk_enabled");
    QTest::newRow("read-only storage, preview region") << true << QStringLiteral("hide_home_row1col2_enabled");
    // Here the storage works and the key itself is refused, which must look the same to the reader
    // as a failed write.
    QTest::newRow("unknown key") << false << QStringLiteral("hide_home_row9_enabled");
}

void tst_Settings::failedSave()
{
    QFETCH(bool, readOnlyStorage);
    QFETCH(QString, key);
    QWidget *page = openPage();
    QVERIFY(page);
    auto *preview = page->findChild<HomePreview *>();
    QVERIFY(preview);
    const QByteArray config = readFile(configPath);
    QWidget *topRight = findIn(home, "row1col2");
    QVERIFY(topRight->isHidden());
    // Marks the place in the system log, so a message left by an earlier row cannot satisfy the
    // check below.
    const unsigned mark = mwk_log_mark();
    {
        // Lives in the inner block on purpose: the folder becomes writable again at the closing
        // brace, and the save after it needs that.
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (readOnlyStorage) {
            readOnly = std::make_unique<ReadOnlyFolder>();
            QVERIFY2(readOnly->mounted, strerror(errno));
        }
        QSignalSpy toggled(preview, &HomePreview::toggled);
        // Three ways to the same save: the master switch is clicked, a key with a region in the
        // preview is touched, and a key without one is sent as a signal.
        if (key == QLatin1String("mwk_enabled")) {
            QTest::mouseClick(checkBox(page, "mwk_enabled"), Qt::LeftButton);
        } else if (page->findChild<QWidget *>(QStringLiteral("mwkPreview_") + key)) {
            touchRegion(page, key);
            QCOMPARE(toggled.count(), 1);
        } else {
            emitToggled(preview, key, false);
        }
        const auto *region = page->findChild<QAbstractButton *>(QStringLiteral("mwkPreview_hide_home_row1col2_enabled"));
        // Both controls are back at their state before the tap, so the page shows what is really
        // stored: the tile hidden and the mod on.
        QVERIFY(region->isChecked());
        QVERIFY(checkBox(page, "mwk_enabled")->isChecked());
        QCOMPARE(labelText(page, "mwkTapHint"), QStringLiteral("Could not save settings"));
        // Compared byte for byte, so a file cut short or partly rewritten would fail as well.
        QCOMPARE(readFile(configPath), config);
        QVERIFY(topRight->isHidden());
        QVERIFY(systemLogHas(mark, "settings: failed to save " + key.toLatin1()));
    }
    // The next save that works puts the hint back.
    QTest::mouseClick(checkBox(page, "mwk_enabled"), Qt::LeftButton);
    QVERIFY(!checkBox(page, "mwk_enabled")->isChecked());
    QCOMPARE(labelText(page, "mwkTapHint"), QStringLiteral("Tap to hide or show"));
    // The tile comes back because the mod is now switched off; its own hide key was not changed.
    QVERIFY(!topRight->isHidden());
    QVERIFY(readFile(logPath).contains("settings: saved mwk_enabled:0"));
}

void tst_Settings::layoutAdjustments()
{
    QWidget *page = openPage();
    QVERIFY(page);
    QWidget *titleContainer = findIn(page, "largeTitleContainer");
    QWidget *container = findIn(page, "mwkHomeSettings");
    QWidget *body = findIn(page, "mwkEditorBody");
    // The host sets its own margins (30, 20, 30, 10) when these are shown; the page's come after.
    QTRY_COMPARE(titleContainer->layout()->contentsMargins(), QMargins(30, 10, 30, 0));
    QTRY_COMPARE(container->layout()->contentsMargins(), QMargins(30, 0, 30, 10));
    QCOMPARE(body->layout()->contentsMargins(), QMargins(0, 0, 0, 30));

    auto *title = qobject_cast<QLabel *>(findIn(page, "titleLarge"));
    QWidget *hint = findIn(page, "mwkTapHint");
    QCOMPARE(hint->parentWidget(), title);
    // With a title 600 wide and 80 high the hint gets the right half. The corner points are
    // inclusive, so x runs from 300 to 599 and y from 0 to 79, which is 300 by 80.
    title->setFixedSize(600, 80);
    QTRY_COMPARE(hint->geometry(), QRect(QPoint(300, 0), QPoint(599, 79)));
    QCOMPARE(qobject_cast<QLabel *>(hint)->alignment(), Qt::AlignRight | Qt::AlignVCenter);

    // Puts the host's margins back by hand and then widens the container by one pixel; the resize
    // has to make the page apply its own margins again.
    titleContainer->layout()->setContentsMargins(30, 20, 30, 10);
    titleContainer->resize(titleContainer->width() + 1, titleContainer->height());
    QTRY_COMPARE(titleContainer->layout()->contentsMargins(), QMargins(30, 10, 30, 0));
}

void tst_Settings::closeForwardedNextPass()
{
    QWidget *view = openSettingsScreen();
    QWidget *hostDialog = currentView();
    QVERIFY(hostDialog->inherits("N3Dialog"));
    // The host's dialog is known here only as a QWidget, so the signal is given by name.
    QSignalSpy hostClose(hostDialog, SIGNAL(closeTapped()));
    QWidget *page = tapEntry(view);
    QVERIFY(page && page != hostDialog);

    QTest::mouseClick(findIn(page, "closeButton"), Qt::LeftButton);
    QCOMPARE(currentView(), hostDialog);
    // The click closes the page at once but must not reach the host's dialog in the same call. One
    // pass of the event loop later the dialog has reported its close exactly once, and Home is on
    // top.
    QCOMPARE(hostClose.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(hostClose.count(), 1);
    QCOMPARE(currentView(), home);
}

// The dialog is popped, not yet disposed of, when the still-living preview reports a tap.
void tst_Settings::closedPageStillSaves()
{
    QWidget *page = openPage();
    QVERIFY(page);
    QPointer<HomePreview> preview = page->findChild<HomePreview *>();
    QVERIFY(preview);
    QTest::mouseClick(findIn(page, "backButton"), Qt::LeftButton);
    // Still alive, because the deferred deletion has not been sent yet. The same holds for the
    // page, whose hint is read further down.
    QVERIFY(preview);
    QVERIFY(findIn(home, "row3")->isHidden());
    emitToggled(preview, QStringLiteral("hide_home_row3_enabled"), false);
    QVERIFY(readFile(configPath).contains("hide_home_row3_enabled:0\n"));
    // The save reaches Home as well as the file, although the page is no longer on screen.
    QVERIFY(!findIn(home, "row3")->isHidden());
    QCOMPARE(labelText(page, "mwkTapHint"), QStringLiteral("Tap to hide or show"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!preview);
}

// A layout call still pending when the host disposes of the page is dropped with it.
void tst_Settings::deferredLayoutDroppedWithPage()
{
    QPointer<QWidget> page = openPage();
    QVERIFY(page);
    // Clears whatever the opening left in the queue, so the resize below is what causes the
    // pending layout call.
    QCoreApplication::processEvents();
    QWidget *title = findIn(page, "titleLarge");
    title->resize(title->width() + 10, title->height());
    QTest::mouseClick(findIn(page, "backButton"), Qt::LeftButton);
    // Sends the deferred deletions alone. The layout call is still queued while the page goes, and
    // the processEvents() below would run it if it had outlived the page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!page);
    QCoreApplication::processEvents();
    QCOMPARE(sim::viewName(currentView()), QStringLiteral("settings"));
}

// The host takes the settings screen down under the open page: the page stays the host's.
void tst_Settings::settingsViewDestroyedWhilePageOpen()
{
    QWidget *view = openSettingsScreen();
    QPointer<QWidget> hostDialog = currentView();
    QPointer<HomeSettings> settings = view->findChild<HomeSettings *>();
    QPointer<QWidget> page = tapEntry(view);
    QVERIFY(page && settings);
    // Takes the settings view and its HomeSettings object along as children. The page is not one
    // of them and has to stay the current view.
    delete hostDialog.data();
    QVERIFY(!settings);
    QVERIFY(page);
    QCOMPARE(currentView(), page.data());
    // The button is pressed with the settings object already gone; the page must survive the
    // click, and the host's own back then takes it down.
    QTest::mouseClick(findIn(page, "backButton"), Qt::LeftButton);
    QVERIFY(page);
    sim::back();
}

// Supplies main() with a QApplication, which the widgets need. The .moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
