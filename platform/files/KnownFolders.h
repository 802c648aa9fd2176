// Known folders: the FOLDERIDs the system uses, their places on Linux, and SHGetKnownFolderPath.
//
// Every folder maps onto one fixed Linux path. System-wide folders live under /opt, /var/lib and
// /usr/lib; per-user folders come from HOME and the XDG base-directory variables:
//
//   FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX64   /opt
//   FOLDERID_ProgramFilesX86                          /opt/x86
//   FOLDERID_ProgramFilesCommon(X64)                  /opt/common
//   FOLDERID_ProgramFilesCommonX86                    /opt/x86/common
//   FOLDERID_ProgramData                              /var/lib
//   FOLDERID_System                                   /usr/lib
//   FOLDERID_SystemX86                                /usr/lib32
//   FOLDERID_Windows                                  /usr
//   FOLDERID_PublicDocuments                          /home/Public/Documents
//   FOLDERID_CommonStartup                            /etc/xdg/autostart
//   FOLDERID_Profile                                  $HOME
//   FOLDERID_Desktop                                  $XDG_DESKTOP_DIR, else $HOME/Desktop
//   FOLDERID_Documents                                $XDG_DOCUMENTS_DIR, else $HOME/Documents
//   FOLDERID_LocalAppData                             $XDG_DATA_HOME, else $HOME/.local/share
//   FOLDERID_LocalAppDataLow                          $HOME/.local/low
//   FOLDERID_RoamingAppData                           $XDG_CONFIG_HOME, else $HOME/.config
//
// (XDG variables count only when they hold an absolute path. HOME falls back to the password
// database.) When the environment variable LODESTAR_ROOT is set and not empty, every folder moves
// below that one directory and the user's variables are no longer consulted: the system-wide ones
// become $LODESTAR_ROOT/opt, $LODESTAR_ROOT/var/lib and so on, and the user's home becomes
// $LODESTAR_ROOT/home/<user name>, with the per-user folders at their default places below it.
// Other layers that keep files at fixed system paths (the registry databases, for one) place them
// with RootedPath so that they follow the same root.
//
// The environment is read on every call, nothing is cached. All functions are thread-safe as far
// as the environment is not changed meanwhile, and none throws.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/Guid.h"

// The identifiers published for these folders.
inline constexpr GUID FOLDERID_Profile{0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
inline constexpr GUID FOLDERID_Desktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
inline constexpr GUID FOLDERID_Documents{0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
inline constexpr GUID FOLDERID_LocalAppDataLow{
    0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};
inline constexpr GUID FOLDERID_LocalAppData{
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
inline constexpr GUID FOLDERID_RoamingAppData{
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr GUID FOLDERID_ProgramData{
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
inline constexpr GUID FOLDERID_ProgramFiles{
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
inline constexpr GUID FOLDERID_ProgramFilesX64{
    0x6D809377, 0x6AF0, 0x444B, {0x89, 0x57, 0xA3, 0x77, 0x3F, 0x02, 0x20, 0x0E}};
inline constexpr GUID FOLDERID_ProgramFilesX86{
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
inline constexpr GUID FOLDERID_ProgramFilesCommon{
    0xF7F1ED05, 0x9F6D, 0x47A2, {0xAA, 0xAE, 0x29, 0xD3, 0x17, 0xC6, 0xF0, 0x66}};
inline constexpr GUID FOLDERID_ProgramFilesCommonX64{
    0x6365D5A7, 0x0F0D, 0x45E5, {0x87, 0xF6, 0x0D, 0xA5, 0x6B, 0x6A, 0x4F, 0x7D}};
inline constexpr GUID FOLDERID_ProgramFilesCommonX86{
    0xDE974D24, 0xD9C6, 0x4D3E, {0xBF, 0x91, 0xF4, 0x45, 0x51, 0x20, 0xB9, 0x17}};
inline constexpr GUID FOLDERID_System{0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
inline constexpr GUID FOLDERID_SystemX86{0xD65231B0, 0xB2F1, 0x4857, {0xA4, 0xCE, 0xA8, 0xE7, 0xC6, 0xEA, 0x7D, 0x27}};
inline constexpr GUID FOLDERID_Windows{0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
inline constexpr GUID FOLDERID_PublicDocuments{
    0xED4824AF, 0xDCE4, 0x45A8, {0x81, 0xE2, 0xFC, 0x79, 0x65, 0x08, 0x36, 0x34}};
inline constexpr GUID FOLDERID_CommonStartup{
    0x82A5EA35, 0xD9CD, 0x47C5, {0x96, 0x29, 0xE1, 0x5D, 0x2F, 0x71, 0x4E, 0x6E}};

// Flags of SHGetKnownFolderPath that this layer honours.
inline constexpr DWORD KF_FLAG_DONT_VERIFY = 0x00004000;  // answer the path whether or not it exists
inline constexpr DWORD KF_FLAG_CREATE = 0x00008000;       // create the folder (and its parents) if missing

// Writes the folder's path into a buffer from CoTaskMemAlloc, which the caller frees with
// CoTaskMemFree. `*path` is null on every failure. Results:
//   S_OK                                      path written
//   E_INVALIDARG                              `path` null, an unknown folder id, or an access token
//                                             (other users' folders are not supported)
//   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)  the folder does not exist (no KF_FLAG_CREATE)
//   E_ACCESSDENIED / E_FAIL                   KF_FLAG_CREATE could not create it
//   E_OUTOFMEMORY                             the buffer could not be allocated
//   E_FAIL                                    the user's home cannot be determined
HRESULT SHGetKnownFolderPath(REFGUID folderId, DWORD flags, void* token, wchar_t** path);

namespace Lodestar::Files {

struct KnownFolder {
    const wchar_t* name;  // "FOLDERID_Profile"
    GUID id;
};

// Every known folder above up to FOLDERID_System, in a fixed order (the placeholders' folders).
// FOLDERID_SystemX86, FOLDERID_Windows, FOLDERID_PublicDocuments and FOLDERID_CommonStartup are
// answered by the queries below but not listed here, so no placeholder names them.
std::span<const KnownFolder> AllKnownFolders();
const KnownFolder* FindKnownFolder(REFGUID id);
// By name, exactly as written ("FOLDERID_Profile"); null when unknown.
const KnownFolder* FindKnownFolderByName(std::wstring_view name);

// The folder's POSIX path per the mapping above, whether or not it exists; nullopt for an unknown id
// or when the user's home cannot be determined.
std::optional<std::string> KnownFolderPosixPath(REFGUID id);

// The absolute LODESTAR_ROOT without a trailing '/', or "" when it is unset or empty.
std::string SandboxRoot();
// `absolutePath` ("/var/lib/x") moved below the sandbox root when there is one.
std::string RootedPath(std::string_view absolutePath);

}  // namespace Lodestar::Files
