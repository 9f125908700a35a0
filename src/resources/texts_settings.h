// Texts of the settings store, said on standard error.
#pragma once

// Followed by " (file: reason)" and the consequence.
constexpr const char* kTextStoreUnusable = "korvathene: the settings store could not be used";
constexpr const char* kTextStoreDefaults = "settings read as defaults and changes are not kept";
constexpr const char* kTextStoreReadOnly = "korvathene: the settings store is read-only";
constexpr const char* kTextStoreNotKept = "changes are not kept";
