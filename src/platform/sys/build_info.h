// When this program was built, as the About box shows it.
#pragma once

// "Mmm dd yyyy, hh:mm:ss": three-letter English month, the day padded with a
// space to two characters, the year, then the time.
const char* BuildDateTime();

// The program's version ("0.1.0").
const char* ProgramVersion();
