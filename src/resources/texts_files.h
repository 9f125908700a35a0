// User-visible texts about files the client writes (received files, CSV
// exports): why one could not be written.
#pragma once

inline constexpr char16_t kTextFileNoFolder[] = u"The folder does not exist.";
inline constexpr char16_t kTextFilePermission[] = u"Permission denied.";
inline constexpr char16_t kTextFileReadOnly[] = u"The folder is read-only.";
inline constexpr char16_t kTextFileDiskFull[] = u"The disk is full.";
inline constexpr char16_t kTextFileBadName[] = u"The name cannot be used for a file there.";
inline constexpr char16_t kTextFileNameTooLong[] = u"The name is too long.";
inline constexpr char16_t kTextFileIsFolder[] = u"A folder of that name is in the way.";
