/*
 * Holds the lines of one owning call, with the latest line overall and per speaker for merging.
 * Additions and latest-line updates are ignored unless their owner matches the current one, so
 * late work from an ended call leaves the table alone. reset and show_for share a gate: reset
 * takes it exclusively and waits for any show in progress. Once reset returns, no line of the
 * former owner is shown.
 */
#include "vorlang/live/line_table.h"

namespace vorlang::live {

void LineTable::reset(std::shared_ptr<Call> owner) {
  // The gate is taken before the lock, in the same order as in show_for.
  std::unique_lock gate(shown_gate_);
  std::lock_guard lock(lock_);
  owner_ = std::move(owner);
  lines_.clear();
  last_line_.reset();
  last_by_.clear();
}

bool LineTable::show_for(const std::shared_ptr<Call>& owner, const std::function<void()>& show) const {
  std::shared_lock gate(shown_gate_);
  {
    std::lock_guard lock(lock_);
    // A null owner skips the check and always shows.
    if (owner && owner != owner_) return false;
  }
  show();
  return true;
}

bool LineTable::add(const LinePtr& line, const std::shared_ptr<Call>& owner) {
  std::lock_guard lock(lock_);
  if (owner != owner_) return false;
  lines_[line->seq()] = line;
  return true;
}

LinePtr LineTable::find(int64_t seq) const {
  std::lock_guard lock(lock_);
  auto it = lines_.find(seq);
  return it == lines_.end() ? nullptr : it->second;
}

LineTable::Owned LineTable::find_owned(int64_t seq) const {
  std::lock_guard lock(lock_);
  auto it = lines_.find(seq);
  if (it == lines_.end()) return {};
  return {it->second, owner_};
}

LinePtr LineTable::last_line() const {
  std::lock_guard lock(lock_);
  return last_line_;
}

LinePtr LineTable::last_by(int speaker) const {
  std::lock_guard lock(lock_);
  auto it = last_by_.find(speaker);
  return it == last_by_.end() ? nullptr : it->second;
}

void LineTable::set_latest(int speaker, const LinePtr& line, const std::shared_ptr<Call>& owner) {
  std::lock_guard lock(lock_);
  if (owner != owner_) return;
  last_line_ = line;
  last_by_[speaker] = line;
}

void LineTable::move_speaker(const LinePtr& line, int from, int to) {
  std::lock_guard lock(lock_);
  auto old = last_by_.find(from);
  if (old != last_by_.end() && old->second == line) last_by_.erase(old);
  auto now = last_by_.find(to);
  if (now == last_by_.end() || now->second->seq() < line->seq()) last_by_[to] = line;
}

std::vector<LineData> LineTable::views() const {
  // Pointers are copied under the lock and snapshotted after it, so no line's state is read while
  // the table is held.
  std::vector<LinePtr> lines;
  {
    std::lock_guard lock(lock_);
    for (const auto& [seq, line] : lines_) lines.push_back(line);
  }
  std::vector<LineData> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(line->snapshot());
  return out;
}

std::vector<std::string> LineTable::context(const std::vector<std::string>& names, std::size_t count,
                                            int64_t exclude) const {
  // Only the latest lines are copied: the table grows with the call, and this runs per line.
  std::vector<LinePtr> latest;
  {
    std::lock_guard lock(lock_);
    for (auto it = lines_.rbegin(); it != lines_.rend() && latest.size() < count; ++it)
      if (it->first != exclude) latest.push_back(it->second);
  }
  std::vector<std::string> out;
  // The backward walk is reversed again so the context reads oldest first, and a speaker index
  // outside names shows as "?".
  for (auto it = latest.rbegin(); it != latest.rend(); ++it) {
    const LineData d = (*it)->snapshot();
    const bool named = d.speaker >= 0 && static_cast<std::size_t>(d.speaker) < names.size();
    out.push_back((named ? names[static_cast<std::size_t>(d.speaker)] : std::string("?")) + ": " + d.text);
  }
  return out;
}

}  // namespace vorlang::live
