/*
 * Turns each updater event into one indented line on the output stream through Line, which first
 * ends any progress bar so walk lines never share the bar's terminal line. OnDocument and
 * OnDocumentEnd set the depth that indents every line of a nested file, and each callback adds one
 * to three extra levels: UPDATE at one, its preconditions, commands and EXIT at two, command
 * results at three. Attributes are shown quoted as written, with the substituted value appended
 * only when substitution changes it. OnCommand's return value is how a dry run holds commands
 * back.
 */
#include "tools/lodestar-update/WalkPrinter.h"

#include "platform/text/Utf.h"
#include "updater/SubstitutionManager.h"

namespace Lodestar::Tools {
namespace {

using NBoot::NXmlUpdater::AttributeMap;
using NBoot::NXmlUpdater::CSubstitutionManager;

// Substitute rewrites the copy taken by value in place; on failure the marker replaces it, so
// Attribute shows the marker after "->" instead of half-substituted text.
std::wstring Substituted(CSubstitutionManager& substitutions, std::wstring text) {
    if (!substitutions.Substitute(text)) return L"(substitution failed)";
    return text;
}

// `name`="written" and, when substitution changes it, -> "substituted".
std::wstring Attribute(CSubstitutionManager& substitutions, const std::wstring& name, const std::wstring& written,
                       bool substitute) {
    std::wstring shown = name + L"=" + Quoted(written);
    if (substitute) {
        const std::wstring value = Substituted(substitutions, written);
        if (value != written) shown += L" -> " + Quoted(value);
    }
    return shown;
}

// One decimal of mebibytes: 1572864 bytes gives "1.5 MiB"; 32 characters fit any 64-bit count.
std::string MiB(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

// Only characters below 0x20 and DEL are escaped, e.g. a tab (0x09) becomes \x09, which with its
// terminator fits the 8-character buffer; other characters, non-ASCII included, pass through
// unchanged.
std::wstring Quoted(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"') {
            quoted += L'\\';
            quoted += c;
        } else if (c < 0x20 || c == 0x7F) {
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\x%02X", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + L"\"";
}

void WalkPrinter::Line(int extraIndent, const std::wstring& text) {
    EndProgress();
    // Two spaces per depth level past the first, plus two per extra level: a command (extra 2)
    // gets 4 spaces at depth 1 and 6 at depth 2; depth 0 indents like depth 1.
    const std::string indent(static_cast<std::size_t>(2 * (depth_ > 0 ? depth_ - 1 : 0) + 2 * extraIndent), ' ');
    std::fprintf(out_, "%s%s\n", indent.c_str(), Text::WideToUtf8(text).c_str());
    // Flushing each line makes it appear as its event happens, even when the output is a pipe.
    std::fflush(out_);
}

void WalkPrinter::EndProgress() {
    // The bar is redrawn with carriage returns and never ends its line, so one newline is needed
    // before the next line; clearing the flag keeps it to one.
    if (!progressShown_) return;
    std::fputc('\n', progress_);
    std::fflush(progress_);
    progressShown_ = false;
}

void WalkPrinter::OnDocument(const std::wstring& source, int depth) {
    depth_ = depth;
    Line(0, source.empty() ? L"update file" : L"update file " + source);
}

void WalkPrinter::OnDownloadProgress(const std::wstring&, std::uint64_t received, std::uint64_t total) {
    if (!progressBar_) return;
    constexpr int kWidth = 30;
    // A total of zero shows a full bar and 100%; otherwise 3 MiB of 12 gives 3*30/12 = 7 of 30
    // cells and 25%.
    const int filled = total == 0 ? kWidth : static_cast<int>(received * kWidth / total);
    const int percent = total == 0 ? 100 : static_cast<int>(received * 100 / total);
    std::fprintf(progress_, "\r  [%s%s] %3d%% %s of %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent, MiB(received).c_str(),
                 MiB(total).c_str());
    std::fflush(progress_);
    progressShown_ = true;
}

void WalkPrinter::OnUpdate(std::size_t index) { Line(1, L"UPDATE " + std::to_wstring(index)); }

void WalkPrinter::OnPrecondition(const AttributeMap& attributes, bool satisfied, CSubstitutionManager& substitutions) {
    std::wstring text = L"PRECONDITION";
    // Type is shown bare; Name, Compare and Value follow in that fixed order, each substituted,
    // and any that is absent is left out.
    if (const auto type = attributes.find(L"Type"); type != attributes.end()) text += L" " + type->second;
    for (const wchar_t* name : {L"Name", L"Compare", L"Value"}) {
        const auto it = attributes.find(name);
        if (it != attributes.end()) text += L" " + Attribute(substitutions, name, it->second, true);
    }
    text += satisfied ? L": holds" : L": does not hold, UPDATE skipped";
    Line(2, text);
}

bool WalkPrinter::OnCommand(const std::wstring& name, const AttributeMap& attributes,
                            CSubstitutionManager& substitutions) {
    // CMD is never listed and Volatile is shown as written only; returning false holds the command
    // back in a dry run.
    std::wstring text = name.empty() ? std::wstring(L"(text)") : name;
    for (const auto& [attribute, value] : attributes) {
        if (attribute == L"CMD") continue;
        text += L" " + Attribute(substitutions, attribute, value, attribute != L"Volatile");
    }
    Line(2, text);
    return !dryRun_;
}

void WalkPrinter::OnCommandResult(const std::wstring& name, bool ran, bool result) {
    if (!ran) {
        Line(3, L"not run (dry run)");
    } else {
        Line(3, result ? L"done" : L"FAILED");
    }
}

void WalkPrinter::OnExit(std::int32_t returnCode) { Line(2, L"EXIT " + std::to_wstring(returnCode)); }

// The end line indents at this file's depth; lowering depth_ afterwards puts the following lines
// of the enclosing file at the parent's level.
void WalkPrinter::OnDocumentEnd(int depth, bool result) {
    depth_ = depth;
    Line(0, result ? L"end of update file: succeeded" : L"end of update file: FAILED");
    depth_ = depth - 1;
}

void WalkPrinter::Diagnostic(const std::wstring& text) { Line(2, L"! " + text); }

}  // namespace Lodestar::Tools
