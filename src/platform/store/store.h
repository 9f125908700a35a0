// The settings database: 32-bit integers addressed by a panel title, a control
// id and a tag, in one SQLite file. This folder is the only code that includes
// SQLite. The title is only ever a bound key value, never SQL or part of a
// path; titles are compared exactly, code unit by code unit. Each title is
// stored once, so a setting costs the same whatever its title's length; a
// database of the earlier layout (the title in every setting) is migrated
// when it opens, every setting kept.
//
// What a device can make the store hold is bounded: 65,536 settings for one
// title, 1,048,576 in all, 16 MiB of titles. A title's new setting beyond its
// own bound is not stored (said once on standard error); when the whole store
// is full, the settings of the title whose panel was opened least recently go,
// all of them, to make room (said once), never those of the panel in use.
// Existing settings can always be changed.
//
// Failures are not errors for the caller: a database that cannot be opened,
// created, read or written (missing folder, locked, read-only, damaged) reads
// as absent values and drops writes, and the program carries on. The first
// such failure is said once on standard error. A damaged file is left as it
// is, and so is a file that holds objects this program does not make
// (triggers, views, other tables or indexes, tables of another shape): it is
// refused whole, before anything in it can run. Safe from any thread: the
// calls are serialised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Uses the database at path from the next call on; an empty path chooses the
// default, settings.db in ConfigFolder() of platform/sys/folders.h
// ($XDG_CONFIG_HOME or ~/.config, then /korvathene). Closes the one in use.
// Missing folders of the path are created. For --settings and tests.
void SetSettingsPath(std::string_view path);

// Closes the database (it opens again on the next call).
void CloseSettingsStore();

// The title of the panel opened now: noted in the file as its latest
// opening, and kept from making room for other titles until another title is
// opened. No file access happens here.
void NoteTitleOpened(std::u16string_view title);

// The stored value, or false when it is absent or cannot be read as a 32-bit
// integer.
bool ReadStoredSetting(std::u16string_view title, uint32_t control_id, uint32_t tag,
                       int32_t* value);

// Stores the value, replacing an older one. 0 on success, -1 when it could
// not be stored.
[[nodiscard]] int WriteStoredSetting(std::u16string_view title, uint32_t control_id, uint32_t tag,
                                     int32_t value);

// Every stored setting of a title, one call of `each` per value (in no
// particular order); false when the store cannot be read (nothing is reported
// to `each` then). Values whose name is not a setting's value name, or that
// are no 32-bit integer, are left out.
bool ReadStoredSettings(
    std::u16string_view title,
    const std::function<void(uint32_t control_id, uint32_t tag, int32_t value)>& each);

// A number that changes whenever what the store holds may have changed for a
// reader: each successful write, and each change of the database in use
// (SetSettingsPath, CloseSettingsStore). Readers that keep a copy compare it.
uint64_t SettingsStoreGeneration();

// The value name of a setting: control id and tag as 8 upper-case hexadecimal
// digits each ("00000012000001E0").
std::string SettingValueName(uint32_t control_id, uint32_t tag);
