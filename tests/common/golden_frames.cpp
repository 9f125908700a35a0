#include "common/golden_frames.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "common/peer.h"

std::vector<std::string> GoldenFrames(const std::string& name) {
  std::string path = std::string(KVT_SOURCE_DIR) + "/tests/golden/wire/" + name + ".hex";
  std::ifstream in(path);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::vector<std::string> frames;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line.substr(0, line.find('#')));
    for (std::string word; words >> word;) {
      if (word == "marker") {
        frames.push_back(peer::Marker());
      } else if (word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                 std::isxdigit(static_cast<unsigned char>(word[1])) && !frames.empty()) {
        frames.back().push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
      } else {
        ADD_FAILURE() << path << ":" << number << ": \"" << word << "\" is no byte";
        return frames;
      }
    }
  }
  if (frames.empty()) ADD_FAILURE() << path << " holds no frame";
  return frames;
}

std::string GoldenStream(const std::string& name) {
  std::string stream;
  for (const std::string& frame : GoldenFrames(name)) stream += frame;
  return stream;
}
