// Runs the real lodestar-reg program as a child process against a temporary LODESTAR_ROOT.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using Outcome = Lodestar::Testing::ProgramOutcome;

// root_ is passed to every run, so all the commands of one test work on the same temporary root
// and see each other's keys.
class LodestarRegTest : public ::testing::Test {
protected:
    // Runs the program once with args. input is fed to its standard input, which is how the Yes/No
    // prompts get their answers, and an empty input leaves a prompt unanswered.
    Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
        return Lodestar::Testing::RunProgram(LODESTAR_REG_PATH, args, input, root_);
    }
    // Runs a command that must succeed.
    std::string Ok(const std::vector<std::string>& args) {
        // EXPECT rather than ASSERT: a failed command is reported with its stderr, and the test
        // goes on with whatever the command printed.
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 0) << o.err;
        return o.out;
    }

    Lodestar::Testing::TempRoot root_;
};

// The exact stderr text printed, with exit status 1, when a queried key or value does not exist.
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.\n";

TEST_F(LodestarRegTest, AddsQueriesAndDeletesValuesOfEveryType) {
    // Each case gives the /t type, the /d text passed in and the text query must print. These
    // differ where the program normalises: 4294967295, the largest 32-bit value, prints as
    // 0xffffffff, the QWORD loses its leading zero, and binary hex comes back upper case.
    const struct {
        const char* type;
        const char* data;
        const char* shown;
    } cases[] = {
        {"REG_SZ", "h\xC3\xA9llo world", "h\xC3\xA9llo world"},
        {"REG_EXPAND_SZ", "%HOME%/x", "%HOME%/x"},
        {"REG_MULTI_SZ", "a\\0b c", "a\\0b c"},
        {"REG_DWORD", "0x2a", "0x2a"},
        {"REG_DWORD", "4294967295", "0xffffffff"},
        {"REG_QWORD", "0x0102030405060708", "0x102030405060708"},
        {"REG_BINARY", "00ff10", "00FF10"},
    };
    // Value names v0, v1, ... follow the case order, so the seventh case, REG_BINARY, is stored as
    // v6.
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "v" + std::to_string(i++);
        EXPECT_EQ(Ok({"add", "HKCU\\Software\\Veltra", "/v", name, "/t", c.type, "/d", c.data}),
                  "The operation completed successfully.\n");
        // The query spells the root and path in other case. The reply expands the root to its full
        // name but echoes the path as typed, which shows that lookup ignores case.
        EXPECT_EQ(Ok({"query", "hkey_current_user\\SOFTWARE\\VELTRA", "/v", name}),
                  "\nHKEY_CURRENT_USER\\SOFTWARE\\VELTRA\n    " + name + "    " + c.type + "    " + c.shown + "\n\n");
    }
    // /ve names the default value, and with no /t it is stored as REG_SZ. A bare add with no value
    // creates the empty subkey Child.
    Ok({"add", "HKCU\\Software\\Veltra", "/ve", "/d", "default"});
    Ok({"add", "HKCU\\Software\\Veltra\\Child"});
    EXPECT_EQ(Ok({"query", "HKCU\\Software\\Veltra", "/ve"}),
              "\nHKEY_CURRENT_USER\\Software\\Veltra\n    (Default)    REG_SZ    default\n\n");
    // Without /v the query lists every value and then the subkeys, so only one value line and the
    // Child header are looked for, not the whole text.
    const std::string all = Ok({"query", "HKCU\\Software\\Veltra"});
    EXPECT_NE(all.find("    v6    REG_BINARY    00FF10\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\nHKEY_CURRENT_USER\\Software\\Veltra\\Child\n"), std::string::npos) << all;

    // /f skips the confirmation prompt. Deleting one value leaves the key and its other values.
    EXPECT_EQ(Ok({"delete", "HKCU\\Software\\Veltra", "/v", "v0", "/f"}), "The operation completed successfully.\n");
    Outcome gone = Run({"query", "HKCU\\Software\\Veltra", "/v", "v0"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, kNotFound);
    // Deleting the key with /f also removes its subkey Child, which then reads as not found.
    Ok({"delete", "HKCU\\Software\\Veltra", "/f"});
    gone = Run({"query", "HKCU\\Software\\Veltra\\Child"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, kNotFound);
}

// The prompts are answered through standard input. "n" refuses the overwrite with exit 1 and
// leaves the old data in place, while "yes" and "y" are both taken as consent.
TEST_F(LodestarRegTest, AsksBeforeOverwritingOrDeletingWithoutForce) {
    Ok({"add", "HKLM\\SOFTWARE\\Veltra", "/v", "x", "/d", "old"});
    Outcome no = Run({"add", "HKLM\\SOFTWARE\\Veltra", "/v", "x", "/d", "new"}, "n\n");
    EXPECT_EQ(no.status, 1);
    EXPECT_NE(no.out.find("Value x exists, overwrite (Yes/No)?"), std::string::npos);
    EXPECT_NE(Ok({"query", "HKLM\\SOFTWARE\\Veltra", "/v", "x"}).find("REG_SZ    old"), std::string::npos);
    EXPECT_EQ(Run({"add", "HKLM\\SOFTWARE\\Veltra", "/v", "x", "/d", "new"}, "yes\n").status, 0);
    EXPECT_NE(Ok({"query", "HKLM\\SOFTWARE\\Veltra", "/v", "x"}).find("REG_SZ    new"), std::string::npos);
    EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Veltra"}, "").status, 1);  // no answer: cancelled
    EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Veltra"}, "y\n").status, 0);
    // After the accepted delete the key itself no longer exists.
    EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\Veltra"}).status, 1);
}

TEST_F(LodestarRegTest, ExportThenImportRestoresEveryValueAndView) {
    // A value name and data holding quotes and backslashes test the escaping in the exported file.
    Ok({"add", "HKLM\\SOFTWARE\\Veltra\\Trellis", "/v", "Quote \"and\" back\\slash", "/d", "C:\\Path \"x\""});
    // 200 hex digits make a 100-byte binary value.
    Ok({"add", "HKLM\\SOFTWARE\\Veltra\\Trellis", "/v", "Long", "/t", "REG_BINARY", "/d", std::string(200, 'a')});
    Ok({"add", "HKLM\\SOFTWARE\\Veltra\\Trellis\\Deep", "/ve", "/t", "REG_MULTI_SZ", "/d", "one\\0two"});
    Ok({"add", "HKLM\\SOFTWARE\\Veltra", "/v", "n", "/t", "REG_QWORD", "/d", "7"});
    // /reg:32 writes to the 32-bit view, a separate key from the 64-bit one that the other adds
    // use.
    Ok({"add", "HKLM\\SOFTWARE\\Veltra", "/v", "bits", "/d", "32", "/reg:32"});
    // The recursive listing of the whole SOFTWARE tree is the reference that each later import
    // must reproduce exactly.
    const std::string before = Ok({"query", "HKLM\\SOFTWARE", "/s"});

    const auto file = root_.Path() / "veltra.reg";
    Ok({"export", "HKLM\\SOFTWARE\\Veltra", file.string()});
    const std::string bytes = Lodestar::Testing::ReadWholeFile(file);
    // ASSERT, so that substr below never works on a string shorter than four bytes.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFEW\0", 4));  // UTF-16LE with a byte-order mark

    // Only the 64-bit key is deleted here, and the import must bring back every value and subkey
    // that was written to it.
    Ok({"delete", "HKLM\\SOFTWARE\\Veltra", "/f"});
    EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\Veltra"}).status, 1);
    Ok({"import", file.string()});
    // The 32-bit twin is a key of its own, untouched by the 64-bit delete.
    EXPECT_NE(Ok({"query", "HKLM\\SOFTWARE\\Veltra", "/v", "bits", "/reg:32"}).find("REG_SZ    32"), std::string::npos);
    // Equality with the snapshot shows that the escaped names and data, the long binary, the
    // multi-string default and the QWORD all survived the round trip.
    EXPECT_EQ(Ok({"query", "HKLM\\SOFTWARE", "/s"}), before);

    // The same key exported through the 32-bit view.
    const auto file32 = root_.Path() / "veltra32.reg";
    // With /reg:32 the export reads the 32-bit twin instead.
    Ok({"export", "HKLM\\SOFTWARE\\Veltra", file32.string(), "/reg:32"});
    // Exporting to an existing file without /y asks first. Answering "n" ends the run with exit 1
    // and keeps the 32-bit export intact for the import below.
    EXPECT_EQ(Run({"export", "HKLM\\SOFTWARE\\Veltra", file32.string()}, "n\n").status, 1);  // exists: asks
    Ok({"delete", "HKLM\\SOFTWARE\\Veltra", "/f", "/reg:32"});
    // Importing with /reg:32 writes back into the 32-bit view, after which the listing again
    // equals the snapshot.
    Ok({"import", file32.string(), "/reg:32"});
    EXPECT_EQ(Ok({"query", "HKLM\\SOFTWARE", "/s"}), before);
}

TEST_F(LodestarRegTest, ImportsHandWrittenFilesAndRefusesBadOnesWithoutChangingAnything) {
    Ok({"add", "HKCU\\Software\\Old", "/v", "x", "/d", "1"});
    Ok({"add", "HKCU\\Software\\Keep", "/v", "gone", "/d", "1"});
    const auto good = root_.Write("good.reg",
                                  "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                                  "; a comment\n"
                                  "[-HKEY_CURRENT_USER\\Software\\Old]\n"
                                  "[HKEY_CURRENT_USER\\Software\\Keep]\n"
                                  "\"gone\"=-\n"
                                  "\"n\"=dword:0000002A\n"
                                  "@=\"d\\\\e\\\"f\"\n"
                                  "\"h\"=hex:01,02,\\\n"
                                  "  03\n"
                                  "\"e\"=hex(2):25,00,58,00,25,00,00,00\n");
    Ok({"import", good.string()});
    EXPECT_EQ(Run({"query", "HKCU\\Software\\Old"}).status, 1);
    // Values print in the order the file set them, and "gone" is absent. The continued hex list
    // reads 010203, and dword 0000002A reads 0x2a.
    EXPECT_EQ(Ok({"query", "HKCU\\Software\\Keep"}),
              "\nHKEY_CURRENT_USER\\Software\\Keep\n"
              "    n    REG_DWORD    0x2a\n"
              "    (Default)    REG_SZ    d\\e\"f\n"
              "    h    REG_BINARY    010203\n"
              "    e    REG_EXPAND_SZ    %X%\n\n");

    const struct {
        const char* content;
        const char* message;
    } bad[] = {
        {"REGEDIT5\n[HKEY_CURRENT_USER\\Software\\New]\n", "line 1: not a registry file"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\New]\n\"v\"=hex:01,zz\n", "line 3: bad hex list"},
        {"REGEDIT4\n\"v\"=\"x\"\n", "line 2: a value outside a key section"},
        {"REGEDIT4\n[HKEY_NOWHERE\\Software\\New]\n", "unknown root key in [HKEY_NOWHERE\\Software\\New]"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\New]\n\"v\"=dword:123456789\n", "line 3: dword:"},
    };
    // The same bad.reg is rewritten for each case. In every case the key New stays absent, even
    // where its section came before the bad line, so a parse error leaves the registry untouched.
    for (const auto& b : bad) {
        const auto file = root_.Write("bad.reg", b.content);
        const Outcome o = Run({"import", file.string()});
        EXPECT_EQ(o.status, 1) << b.content;
        EXPECT_NE(o.err.find(b.message), std::string::npos) << o.err;
        EXPECT_EQ(Run({"query", "HKCU\\Software\\New"}).status, 1) << b.content;
    }
    // A path that does not exist also fails with status 1.
    EXPECT_EQ(Run({"import", (root_.Path() / "missing.reg").string()}).status, 1);
}

TEST_F(LodestarRegTest, ImportReadsOnlyRegularFilesOfBoundedSize) {
    const auto folder = root_.Path() / "folder.reg";
    std::filesystem::create_directories(folder);
    const auto large = root_.Path() / "large.reg";
    // Written with a valid header, the file is then extended without data to (64 << 20) + 1 =
    // 67,108,865 bytes, one byte over the limit, so it is refused on size although its first line
    // is valid.
    std::filesystem::resize_file(root_.Write("large.reg", "REGEDIT4\n"), (64u << 20) + 1);  // sparse
    // These are a folder whose name ends in .reg, a character device that never ends, the
    // oversized file and a missing file, each with the text its refusal must contain.
    const struct {
        std::string file;
        std::string message;
    } refused[] = {
        {folder.string(), folder.string() + " is a folder, not a registry file."},
        {"/dev/zero", "/dev/zero is not a regular file; import reads registry files only."},
        {large.string(), large.string() + " is larger than 64 MB, the most import reads."},
        {(root_.Path() / "missing.reg").string(), "No such file or directory"},
    };
    // Every refusal exits 1, and its message is matched as a substring of stderr.
    for (const auto& r : refused) {
        const Outcome o = Run({"import", r.file});
        EXPECT_EQ(o.status, 1) << r.file;
        EXPECT_NE(o.err.find(r.message), std::string::npos) << o.err;
    }
}

TEST_F(LodestarRegTest, ExportReplacesOnlyRegularFilesAndKeepsTheirMode) {
    namespace fs = std::filesystem;
    Ok({"add", "HKCU\\Software\\Veltra", "/v", "x", "/d", "1"});
    // A symbolic link at the target is not followed.
    const auto victim = root_.Write("victim.txt", "precious");
    const auto link = root_.Path() / "link.reg";
    // The link points at a file holding "precious". /y suppresses the overwrite prompt, so the
    // refusal comes from the link check and not from a declined answer.
    fs::create_symlink(victim, link);
    Outcome o = Run({"export", "HKCU\\Software\\Veltra", link.string(), "/y"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("is a symbolic link; it was left alone."), std::string::npos) << o.err;
    // Both the link itself and the file it points at must be unchanged afterwards.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Lodestar::Testing::ReadWholeFile(victim), "precious");
    // Nor is anything that is not a regular file replaced.
    const auto fifo = root_.Path() / "pipe.reg";
    // mkfifo makes a named pipe at the target path. Export must refuse it and leave it a FIFO.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    o = Run({"export", "HKCU\\Software\\Veltra", fifo.string(), "/y"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("is not a regular file; it was left alone."), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    // A private file stays private.
    const auto secret = root_.Write("secret.reg", "old");
    // The target is set to mode 0600. After a successful replacement, masking with perms::all must
    // still give exactly owner read and write, and the changed content shows the file really was
    // replaced.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    Ok({"export", "HKCU\\Software\\Veltra", secret.string(), "/y"});
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(Lodestar::Testing::ReadWholeFile(secret), "old");
    // After the successful export, the scan finds no name in the temporary root that contains
    // ".tmp".
    for (const auto& entry : fs::directory_iterator(root_.Path()))  // no temporary file left behind
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(LodestarRegTest, KeysDeeperThan512LevelsAreRefusedWithTheSystemsText) {
    std::string key = "HKCU\\Software";
    // Software counts as level 1, so the loop from 2 to 512 appends 511 components and the key is
    // exactly 512 levels deep.
    for (int level = 2; level <= 512; ++level) key += "\\k";
    Ok({"add", key});
    // key.substr(4) drops "HKCU" and keeps the path after the root. That path ends a header line
    // of the /s listing, whose headers begin with HKEY_CURRENT_USER.
    EXPECT_NE(Ok({"query", "HKCU\\Software", "/s"}).find(key.substr(4) + "\n"), std::string::npos);
    // One more level, 513, is refused with status 1 and error 87.
    const Outcome o = Run({"add", key + "\\deeper"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "ERROR: The parameter is incorrect. (error 87)\n");
}

TEST_F(LodestarRegTest, AnImportThatFailsPartWayKeepsWhatCameBeforeAndNamesTheKey) {
    // Import runs as a few large transactions; a failure must not take the earlier keys with it.
    std::string deep = "HKEY_CURRENT_USER\\Software";
    // Running the loop to 513 gives a key one level past the 512 that are accepted. It sits
    // between two good sections.
    for (int level = 2; level <= 513; ++level) deep += "\\k";
    const auto file = root_.Write("partial.reg",
                                  "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\First]\n\"a\"=\"1\"\n"
                                  "[" +
                                      deep +
                                      "]\n"
                                      "[HKEY_CURRENT_USER\\Software\\Third]\n");
    const Outcome o = Run({"import", file.string()});
    EXPECT_EQ(o.status, 1);
    // The error names the failing key in parentheses after the system text.
    EXPECT_EQ(o.err, "ERROR: The parameter is incorrect. (error 87) (" + deep + ")\n");
    // First, which came before the failure, was kept. Third, which came after it, was never
    // written.
    EXPECT_EQ(Ok({"query", "HKCU\\Software\\First"}), "\nHKEY_CURRENT_USER\\Software\\First\n    a    REG_SZ    1\n\n");
    EXPECT_EQ(Run({"query", "HKCU\\Software\\Third"}).status, 1);
}

TEST_F(LodestarRegTest, ObfuscatedValuesAreWrittenAndReadThroughTheObfuscatingKey) {
    Ok({"add", "HKCU\\Software\\Veltra", "/v", "Secret", "/d", "p4ssw0rd", "/obfuscated"});
    Ok({"add", "HKCU\\Software\\Veltra", "/v", "Count", "/t", "REG_DWORD", "/d", "9", "/obfuscated"});
    Ok({"add", "HKCU\\Software\\Veltra", "/v", "Plain", "/d", "clear"});
    EXPECT_EQ(Ok({"query", "HKCU\\Software\\Veltra", "/v", "Secret", "/obfuscated"}),
              "\nHKEY_CURRENT_USER\\Software\\Veltra\n    Secret    REG_SZ    p4ssw0rd\n\n");
    EXPECT_NE(Ok({"query", "HKCU\\Software\\Veltra", "/v", "Count", "/obfuscated"}).find("REG_DWORD    0x9"),
              std::string::npos);
    // Queried without the switch, Secret shows as REG_BINARY data starting with the header bytes,
    // and its clear text does not appear anywhere.
    const std::string raw = Ok({"query", "HKCU\\Software\\Veltra", "/v", "Secret"});
    EXPECT_NE(raw.find("REG_BINARY    4C534F42"), std::string::npos) << raw;  // "LSOB" header
    EXPECT_EQ(raw.find("p4ssw0rd"), std::string::npos);

    const Outcome notHidden = Run({"query", "HKCU\\Software\\Veltra", "/v", "Plain", "/obfuscated"});
    EXPECT_EQ(notHidden.status, 1);
    EXPECT_NE(notHidden.err.find("not a valid obfuscated value"), std::string::npos);
    EXPECT_EQ(Run({"query", "HKCU\\Software\\Veltra", "/obfuscated"}).status, 1);  // needs /v or /ve
}

TEST_F(LodestarRegTest, UsageErrorsExitWithOne) {
    // The mistakes are no arguments, an unknown command, a missing key, an unknown root, an extra
    // positional, /v with no name, an unknown type, 4294967296 (2^32, too big for a dword), binary
    // data with an odd number of digits, a /t with no value name, and deleting a root.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate", "HKLM\\X"},
        {"query"},
        {"query", "HKXX\\Software"},
        {"query", "HKLM\\X", "extra"},
        {"add", "HKLM\\X", "/v"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_FOO"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_DWORD", "/d", "4294967296"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_BINARY", "/d", "abc"},
        {"add", "HKLM\\X", "/t", "REG_SZ"},
        {"delete", "HKLM", "/f"},
    };
    // Each of these exits 1 with an "ERROR:" message, and a failure report shows the command word.
    for (const auto& args : bad) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 1) << (args.empty() ? "" : args[0]);
        EXPECT_NE(o.err.find("ERROR:"), std::string::npos) << o.err;
    }
    // Mistakes named as what they are.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } named[] = {
        {{"add", "HKLM\\X", "/bogus"}, "Unknown option /bogus."},
        {{"query", "HKLM\\X", "/reg:16"}, "Unknown option /reg:16."},
        {{"query", "HKLM\\X", "/reg:32", "/reg:64"}, "/reg:32 and /reg:64 cannot be given together."},
    };
    // These three also name the offending option after "ERROR: Invalid syntax.".
    for (const auto& n : named) {
        const Outcome o = Run(n.args);
        EXPECT_EQ(o.status, 1) << n.message;
        EXPECT_NE(o.err.find(std::string("ERROR: Invalid syntax. ") + n.message), std::string::npos) << o.err;
    }
    // A GNU-style option it does not know is a usage error of the usual form.
    const Outcome gnu = Run({"query", "HKLM\\X", "-s", "--v"});
    // Unlike the errors above, an unknown option that starts with dashes exits 2, and the message
    // names --v.
    EXPECT_EQ(gnu.status, 2);
    EXPECT_NE(gnu.err.find("unknown option --v"), std::string::npos) << gnu.err;
    EXPECT_EQ(Run({"query", "HKLM\\X"}).status, 1);  // nothing was created by the failures
    // "/?" prints usage to stdout and exits 0.
    const Outcome help = Run({"/?"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: lodestar-reg query"), std::string::npos);
}

}  // namespace
