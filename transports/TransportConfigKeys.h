// Names used in the script's transport configuration. The senders receive dictionaries and settings
// as JSON texts; these names are what the script's configuration calls them.
#pragma once

namespace Zentra::Analytics::TransportKeys {

inline constexpr const wchar_t* kTransports = L"transports";
inline constexpr const wchar_t* kDatasets = L"datasets";
inline constexpr const wchar_t* kGaProfile = L"gaProfile";
inline constexpr const wchar_t* kGaDictionary = L"gaDictionary";
inline constexpr const wchar_t* kHalyardDictionary = L"halyardDictionary";
inline constexpr const wchar_t* kHalyardCheckEnabled = L"halyardCheckEnabled";
inline constexpr const wchar_t* kEnabledList = L"enabledList";
inline constexpr const wchar_t* kAppId = L"appId";
inline constexpr const wchar_t* kHalyardSourceId = L"halyardSourceId";
inline constexpr const wchar_t* kTrackingId = L"trackingId";
inline constexpr const wchar_t* kTlSettings = L"tlSettings";

// Sections of the tree the transport plugin builds.
inline constexpr const wchar_t* kDictionarySection = L"dictionary";
inline constexpr const wchar_t* kSettingsSection = L"settings";

}  // namespace Zentra::Analytics::TransportKeys
