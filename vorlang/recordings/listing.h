// The recordings folder as the page lists it: loose files grouped into recordings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/json.h"

namespace vorlang {

// The files of one recording.
struct RecordingGroup {
  std::optional<std::filesystem::path> txt;
  std::vector<std::filesystem::path> wavs;   // own stem first, then by suffix
  std::vector<std::filesystem::path> redos;  // replay transcripts, in folder order
};

// Recording name -> group, in the order the groups were made.
class RecordingGroups {
 public:
  RecordingGroup* find(const std::string& name);
  const RecordingGroup* find(const std::string& name) const;
  RecordingGroup& get_or_add(const std::string& name);
  void remove_if_empty();
  const std::vector<std::pair<std::string, RecordingGroup>>& items() const { return items_; }
  // Groups may be changed in place; their names may not.
  std::vector<std::pair<std::string, RecordingGroup>>& items() { return items_; }
  size_t size() const { return items_.size(); }

 private:
  std::vector<std::pair<std::string, RecordingGroup>> items_;
  std::unordered_map<std::string, size_t> index_;
};

struct ListedRecording {
  std::string name;
  double started = 0.0;
  long long seconds = 0;
  std::vector<std::string> audio;
  std::string transcript;
  std::vector<std::string> labels;
  std::vector<std::string> redos;
  std::string said;
  bool active = false;
};

// Length in seconds of one WAV file from its size and rate; 0.0 when it cannot be read.
double _wav_seconds(const std::filesystem::path& p);
// The folder's transcripts and WAV files grouped by recording; empty for a missing folder.
// Throws the file-system error when the folder cannot be listed.
RecordingGroups _recording_parts(const std::filesystem::path& outdir);
// One entry per recording, newest first. A file that vanishes or cannot be read while the
// list is made counts as empty; only a folder that cannot be listed throws.
std::vector<ListedRecording> list_recordings(const std::filesystem::path& outdir, const std::string& active = "");

// The nine keys the page reads, in their order.
support::Json to_json(const ListedRecording& recording);
support::Json to_json(const std::vector<ListedRecording>& recordings);

}  // namespace vorlang
