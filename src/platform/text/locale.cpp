// Month, weekday and AM/PM names from ICU's date format symbols.
#include "platform/text/locale.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct LoadedNames {
  std::string name;  // as asked for; "" is the environment's default
  LocaleNames names;
};

std::mutex g_mutex;
// Every table loaded so far; kept for the whole run so that references handed
// out stay valid. Only SetLocaleName adds to it.
std::vector<std::unique_ptr<LoadedNames>> g_loaded;
std::atomic<const LocaleNames*> g_current{nullptr};

std::u16string ToU16(const icu::UnicodeString& text) {
  return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

void CopyNames(std::u16string* to, size_t to_count, const icu::UnicodeString* from,
               int32_t from_count, int32_t first) {
  for (size_t i = 0; i < to_count; i++) {
    int32_t at = first + static_cast<int32_t>(i);
    to[i] = at < from_count ? ToU16(from[at]) : std::u16string();
  }
}

// True when ICU gave the symbols of a real language rather than its root data
// (which names months "M01".."M12").
bool HasLanguage(const icu::DateFormatSymbols& symbols) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale actual = symbols.getLocale(ULOC_ACTUAL_LOCALE, status);
  return U_SUCCESS(status) && actual.getLanguage()[0] != 0;
}

std::unique_ptr<icu::DateFormatSymbols> OpenSymbols(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  auto symbols = std::make_unique<icu::DateFormatSymbols>(locale, status);
  if (U_FAILURE(status) || !HasLanguage(*symbols)) return nullptr;
  return symbols;
}

void LoadNames(const std::string& name, LocaleNames* names) {
  icu::Locale locale =
      name.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(name.c_str());
  std::unique_ptr<icu::DateFormatSymbols> symbols;
  if (!locale.isBogus()) symbols = OpenSymbols(locale);
  if (!symbols) symbols = OpenSymbols(icu::Locale::getEnglish());
  if (!symbols) return;  // no ICU data at all: empty names

  using Symbols = icu::DateFormatSymbols;
  int32_t count = 0;
  const icu::UnicodeString* list = symbols->getMonths(count, Symbols::STANDALONE, Symbols::WIDE);
  CopyNames(names->months, 12, list, count, 0);
  list = symbols->getMonths(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
  CopyNames(names->short_months, 12, list, count, 0);
  list = symbols->getMonths(count, Symbols::FORMAT, Symbols::WIDE);
  CopyNames(names->months_with_day, 12, list, count, 0);
  list = symbols->getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  CopyNames(names->short_months_with_day, 12, list, count, 0);
  // ICU's weekday lists start with an empty entry; Sunday is entry 1.
  list = symbols->getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
  CopyNames(names->weekdays, 7, list, count, 1);
  list = symbols->getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  CopyNames(names->short_weekdays, 7, list, count, 1);
  list = symbols->getAmPmStrings(count);
  if (count >= 2) {
    names->am = ToU16(list[0]);
    names->pm = ToU16(list[1]);
  }
}

const LocaleNames* FindOrLoad(const std::string& name) {
  for (const auto& loaded : g_loaded) {
    if (loaded->name == name) return &loaded->names;
  }
  auto loaded = std::make_unique<LoadedNames>();
  loaded->name = name;
  LoadNames(name, &loaded->names);
  g_loaded.push_back(std::move(loaded));
  return &g_loaded.back()->names;
}

}  // namespace

void SetLocaleName(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_current.store(FindOrLoad(std::string(name)), std::memory_order_release);
}

bool IsKnownLocale(std::string_view name) {
  if (name.empty()) return true;
  const icu::Locale locale = icu::Locale::createCanonical(std::string(name).c_str());
  if (locale.isBogus() || locale.getLanguage()[0] == 0) return false;
  // ICU answers an unknown locale with the default one's data: known means
  // the data found is of the language asked for.
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return false;
  const icu::Locale actual = symbols.getLocale(ULOC_ACTUAL_LOCALE, status);
  return U_SUCCESS(status) && std::string_view(actual.getLanguage()) == locale.getLanguage();
}

const LocaleNames& CurrentLocaleNames() {
  const LocaleNames* current = g_current.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  std::lock_guard<std::mutex> lock(g_mutex);
  current = g_current.load(std::memory_order_relaxed);
  if (current == nullptr) {
    current = FindOrLoad(std::string());
    g_current.store(current, std::memory_order_release);
  }
  return *current;
}
