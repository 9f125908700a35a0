// Golden frames: tests/golden/wire/NAME.hex, the bytes every codec (the
// client, korvathene-device, devicekit) is held against in both directions.
// A file holds one or more frames: the word "marker" stands for the frame
// marker and starts a frame, every other word is one byte in two hex digits,
// and "#" starts a comment to the end of the line. The comments say what the
// frames decode to.
#pragma once

#include <string>
#include <vector>

// The frames of the file, each as its bytes (marker included). An unreadable
// file or a word that is no byte fails the test and gives what was read.
std::vector<std::string> GoldenFrames(const std::string& name);
// All frames of the file one after another, as a stream carries them.
std::string GoldenStream(const std::string& name);
