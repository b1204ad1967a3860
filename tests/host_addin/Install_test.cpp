// The installed pair: `cmake --install` of this build into a fresh prefix,
// then the folder moved elsewhere as an administrator would, the add-in
// loaded from it by the test host and the tools started from it. Nothing of
// the build folder may be needed: no run path names it, and the scale
// library the add-in and the tools bind is the installed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <link.h>
#include <sys/wait.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_addin/AddinFixture.h"
#include "platform/Files.h"
#include "support/TempDir.h"

using namespace qortest;

namespace {

// Runs a shell command line; returns its exit status and its output.
int RunShell(const std::string& line, std::string* output)
{
    output->clear();
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        output->append(buf, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

// What the dynamic section and the dynamic symbol table of an ELF file say:
// its run paths (DT_RUNPATH and DT_RPATH, as written) and the names of the
// symbols it defines for others.
struct ElfExports {
    bool read = false;
    std::vector<std::string> runPaths;
    std::vector<std::string> symbols;
};

template <class Ehdr, class Shdr, class Dyn, class Sym>
ElfExports ReadElfAs(const std::string& file)
{
    ElfExports out;
    auto fits = [&file](uint64_t offset, uint64_t size) { return offset <= file.size() && size <= file.size() - offset; };
    if (!fits(0, sizeof(Ehdr)))
        return out;
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Shdr) || !fits(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Shdr)))
        return out;
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Shdr));
    // A NUL-terminated string at an offset of a string table section.
    auto text = [&](unsigned table, uint64_t at) -> std::string {
        if (table >= sections.size() || at >= sections[table].sh_size ||
            !fits(sections[table].sh_offset, sections[table].sh_size))
            return std::string();
        const char* s = file.data() + sections[table].sh_offset + at;
        return std::string(s, strnlen(s, sections[table].sh_size - at));
    };
    bool dynamic = false, dynsym = false;
    for (const Shdr& sh : sections) {
        if (!fits(sh.sh_offset, sh.sh_size))
            return out;
        if (sh.sh_type == SHT_DYNAMIC) {
            dynamic = true;
            for (uint64_t i = 0; i + sizeof(Dyn) <= sh.sh_size; i += sizeof(Dyn)) {
                Dyn d;
                std::memcpy(&d, file.data() + sh.sh_offset + i, sizeof d);
                if (d.d_tag == DT_RUNPATH || d.d_tag == DT_RPATH) {
                    std::stringstream list(text(sh.sh_link, d.d_un.d_val));
                    std::string entry;
                    while (std::getline(list, entry, ':'))
                        out.runPaths.push_back(entry);
                }
            }
        } else if (sh.sh_type == SHT_DYNSYM) {
            dynsym = true;
            for (uint64_t i = sizeof(Sym); i + sizeof(Sym) <= sh.sh_size; i += sizeof(Sym)) {
                Sym s;
                std::memcpy(&s, file.data() + sh.sh_offset + i, sizeof s);
                unsigned bind = ELF64_ST_BIND(s.st_info);
                if (s.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE))
                    out.symbols.push_back(text(sh.sh_link, s.st_name));
            }
        }
    }
    out.read = dynamic && dynsym;
    return out;
}

ElfExports ReadElf(const std::string& path)
{
    // The platform's file functions take the library's text (cp1251).
    std::string file;
    if (!qor::ReadWholeFile(qortest::Cp(path).c_str(), file))
        return ElfExports();
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        return ElfExports();
    if (file[EI_CLASS] == ELFCLASS64)
        return ReadElfAs<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn, Elf64_Sym>(file);
    return ReadElfAs<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn, Elf32_Sym>(file);
}

std::string Demangled(const std::string& name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

bool StartsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

// The files of every scale library loaded in this process.
std::vector<std::string> LoadedScaleLibraries()
{
    std::vector<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            std::string tail = "/" + TestHost::ScaleLibraryName();
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &found);
    return found;
}

// This build installed into a prefix of its own, which is then moved to a
// folder whose name has a space and Cyrillic letters: what an installed
// file needs must come with it.
class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string staging = tmp.Path() + "/staging";
        ASSERT_EQ(staging.find('\''), std::string::npos);
        std::string log;
        ASSERT_EQ(RunShell(Quoted(QOR_CMAKE_COMMAND) + " --install " + Quoted(QOR_BINARY_DIR) + " --prefix " +
                               Quoted(staging),
                           &log),
                  0)
            << log;
        root = tmp.Path() + "/весы и драйвер";
        ASSERT_EQ(std::rename(staging.c_str(), root.c_str()), 0);
    }

    std::string Lib(const std::string& name) const { return root + "/lib/" + name; }
    std::string Bin(const std::string& name) const { return root + "/bin/" + name; }

    TempDir tmp;
    std::string root;
};

const char* const kTools[] = {"qor_run", "scale_sim"};

} // namespace

// The two libraries side by side, the tools beside them; run paths only
// relative to the file itself; the add-in shows the host its four entry
// points and nothing else, the scale library its classes only.
TEST_F(Installed, FolderHoldsThePairAndTheTools)
{
    const std::string addin = Lib("libQor_Scale_Mk.so");
    const std::string library = Lib(TestHost::ScaleLibraryName());
    std::vector<std::string> files = {addin, library};
    for (const char* tool : kTools)
        files.push_back(Bin(tool));
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(qor::IsRegularFile(qortest::Cp(file).c_str()));
        ElfExports elf = ReadElf(file);
        ASSERT_TRUE(elf.read);
        for (const std::string& entry : elf.runPaths)
            EXPECT_TRUE(StartsWith(entry, "$ORIGIN")) << "run path " << entry;
    }
    EXPECT_EQ(ReadElf(addin).runPaths, std::vector<std::string>{"$ORIGIN"});

    std::vector<std::string> entryPoints = ReadElf(addin).symbols;
    std::sort(entryPoints.begin(), entryPoints.end());
    EXPECT_EQ(entryPoints, (std::vector<std::string>{"DestroyObject", "GetClassNames", "GetClassObject",
                                                     "SetPlatformCapabilities"}));

    std::vector<std::string> classes = ReadElf(library).symbols;
    bool hasConstructor = false;
    for (const std::string& symbol : classes) {
        std::string name = Demangled(symbol);
        EXPECT_TRUE(StartsWith(name, "CQorScaleMk::") || StartsWith(name, "CDataBuff::") || StartsWith(name, "ftp::"))
            << name;
        hasConstructor = hasConstructor || StartsWith(name, "CQorScaleMk::CQorScaleMk(");
    }
    EXPECT_TRUE(hasConstructor);
}

// The platform's way in: the add-in loaded by path from the installed
// folder binds the installed scale library, describes itself as installed,
// and opens a device on a scale.
TEST_F(Installed, AddinLoadsFromTheFolderAndWorks)
{
    const std::string libFolder = root + "/lib/";
    for (const std::string& loaded : LoadedScaleLibraries())
        ASSERT_TRUE(StartsWith(loaded, libFolder)) << "a scale library is loaded already: " << loaded;
    {
        TestHost host(Lib("libQor_Scale_Mk.so"));
        ASSERT_TRUE(host.Loaded()) << host.LoadError();
        ASSERT_TRUE(host.Start());
        std::vector<std::string> loaded = LoadedScaleLibraries();
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0], Lib(TestHost::ScaleLibraryName()));

        HostCall description = host.Call(u"GetDescription");
        ASSERT_TRUE(IsBool(description.result, true));
        EXPECT_NE(host.Text(description.params[0]).find(u"MainDriverInstalled=\"Да\""), std::u16string::npos);

        FakeScale scale;
        ASSERT_NO_FATAL_FAILURE(UseScale(host, scale));
        bool opened = false;
        std::u16string id = host.Open(&opened);
        EXPECT_TRUE(opened);
        EXPECT_EQ(host.LastError(), 0);
        EXPECT_EQ(scale.Connections(), 1);
        EXPECT_TRUE(host.Close(id));
    }
}

// Each tool starts from the installed folder with the installed library.
TEST_F(Installed, ToolsFindTheInstalledLibrary)
{
    // The loader names it by the tools' run path, $ORIGIN/../lib.
    const std::string bound =
        TestHost::ScaleLibraryName() + " => " + root + "/bin/../lib/" + TestHost::ScaleLibraryName() + " ";
    for (const char* tool : kTools) {
        SCOPED_TRACE(tool);
        std::string trace;
        ASSERT_EQ(RunShell("LD_TRACE_LOADED_OBJECTS=1 " + Quoted(Bin(tool)), &trace), 0) << trace;
        EXPECT_EQ(trace.find("not found"), std::string::npos) << trace;
        size_t named = trace.find(TestHost::ScaleLibraryName() + " => ");
        if (named != std::string::npos || std::string(tool) == "qor_run") {
            EXPECT_EQ(named, trace.find(bound)) << trace;
        }
    }
    // The command-line runner really runs from here: a document without a
    // scale, which it reports as a failed run.
    std::string printed;
    EXPECT_EQ(RunShell("echo '  <product iplu=\"1\"/>' | " + Quoted(Bin("qor_run")) + " -", &printed), 1)
        << printed;
    EXPECT_NE(printed.find("Failed: 1"), std::string::npos) << printed;
}
