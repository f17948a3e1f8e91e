// The mod's load-time constructors, read from the built library's .init_array and named through
// its symbol table: the loader runs them in that order. The installer must come first (the
// start-up reads a missing "uninstall" as a request to uninstall), the modules' static initialisers
// next (the init callback uses their lists), the framework's start-up last.
#include <QFile>
#include <QTest>

#include <elf.h>
#include <string>
#include <vector>

namespace {

template <class T> bool readAt(const QByteArray &file, quint64 offset, T *out)
{
    if (offset > quint64(file.size()) || quint64(file.size()) - offset < sizeof(T))
        return false;
    memcpy(out, file.constData() + offset, sizeof(T));
    return true;
}

// Names of the .init_array entries in order; an entry that names no function is "?" + address.
template <class Ehdr, class Shdr, class Sym, class Rela, class Addr>
std::vector<std::string> initArray(const QByteArray &file)
{
    std::vector<std::string> names;
    Ehdr eh;
    if (!readAt(file, 0, &eh) || eh.e_shentsize != sizeof(Shdr))
        return names;
    std::vector<Shdr> sections(eh.e_shnum);
    for (size_t i = 0; i < sections.size(); i++)
        if (!readAt(file, eh.e_shoff + i * sizeof(Shdr), &sections[i]))
            return names;

    const Shdr *init = nullptr, *symtab = nullptr;
    for (const Shdr &s : sections) {
        if (s.sh_type == SHT_INIT_ARRAY)
            init = &s;
        if (s.sh_type == SHT_SYMTAB)
            symtab = &s;
    }
    if (!init || !symtab || symtab->sh_link >= sections.size())
        return names;

    // REL targets (32-bit ARM) keep the address in the entry itself; RELA targets (x86_64) leave
    // it zero there and carry it in the relocation's addend.
    std::vector<quint64> entries;
    for (quint64 off = 0; off + sizeof(Addr) <= init->sh_size; off += sizeof(Addr)) {
        Addr value = 0;
        readAt(file, init->sh_offset + off, &value);
        entries.push_back(value);
    }
    for (const Shdr &s : sections) {
        if (s.sh_type != SHT_RELA || s.sh_entsize != sizeof(Rela))
            continue;
        for (quint64 off = 0; off + sizeof(Rela) <= s.sh_size; off += sizeof(Rela)) {
            Rela r;
            if (readAt(file, s.sh_offset + off, &r) && r.r_offset >= init->sh_addr
                && r.r_offset - init->sh_addr < entries.size() * sizeof(Addr))
                entries[(r.r_offset - init->sh_addr) / sizeof(Addr)] = r.r_addend;
        }
    }

    // 32-bit ARM sets bit 0 of Thumb function addresses, in the entries and in the symbols alike.
    const quint64 mask = eh.e_machine == EM_ARM ? ~quint64(1) : ~quint64(0);
    const Shdr &strtab = sections[symtab->sh_link];
    for (quint64 entry : entries) {
        std::string name = "?" + std::to_string(entry);
        for (quint64 off = 0; off + sizeof(Sym) <= symtab->sh_size; off += sizeof(Sym)) {
            Sym sym;
            if (!readAt(file, symtab->sh_offset + off, &sym) || (sym.st_info & 0xf) != STT_FUNC
                || (sym.st_value & mask) != (entry & mask) || sym.st_name >= strtab.sh_size)
                continue;
            name = file.constData() + strtab.sh_offset + sym.st_name;
            break;
        }
        names.push_back(name);
    }
    return names;
}

} // namespace

class tst_LoadOrder : public QObject
{
    Q_OBJECT

private slots:
    void constructorOrder();
};

void tst_LoadOrder::constructorOrder()
{
    QFile lib(MWK_LIBRARY);
    QVERIFY2(lib.open(QIODevice::ReadOnly), MWK_LIBRARY);
    const QByteArray file = lib.readAll();
    QVERIFY(file.startsWith(ELFMAG));
    const std::vector<std::string> all = file[EI_CLASS] == ELFCLASS32
        ? initArray<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Rela, Elf32_Addr>(file)
        : initArray<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Rela, Elf64_Addr>(file);

    // Not the mod's: frame_dummy comes from the compiler's start file, and the sanitizers'
    // registration constructors (priority 99, sanitizer builds only) come from the instrumentation.
    QStringList order;
    for (const std::string &name : all)
        if (name != "frame_dummy" && name.rfind("_sub_I_00099_", 0) != 0)
            order << QString::fromStdString(name);
    qInfo() << "constructors:" << order;

    QVERIFY(order.size() >= 3);
    QCOMPARE(order.first(), QString("install_resources"));
    QCOMPARE(order.last(), QString("gp_init"));
    QCOMPARE(order.count("install_resources"), 1);
    QCOMPARE(order.count("gp_init"), 1);
    // Every static initialiser between them belongs to one of the mod's modules.
    QVERIFY(order.contains("_GLOBAL__sub_I_homehooks.cpp"));
    for (qsizetype i = 1; i < order.size() - 1; i++)
        QVERIFY2(order[i].startsWith("_GLOBAL__sub_I_"), qPrintable(order[i]));
}

QTEST_GUILESS_MAIN(tst_LoadOrder)
#include "tst_load_order.moc"
