// The error kinds every model runtime shares, so a caller tells "this model cannot be used" from
// "this run failed" with one catch, whichever runtime threw. Each runtime derives its own errors
// from these and adds nothing a caller must know about.
//
//   try {
//     auto model = inference::whisper::Model::load(path, options);
//   } catch (const inference::ModelError& e) {   // missing, damaged, foreign or unsupported
//     ...
//   } catch (const inference::GpuUnavailable&) { // load again on the processor
//     ...
//   }
#pragma once

#include <stdexcept>
#include <string>

namespace inference {

// Any failure of a model runtime.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A model that cannot be used: missing, empty, truncated, not the kind asked for, or asking for
// something this build does not support.
class ModelError : public Error {
 public:
  using Error::Error;
};

// What stands at a model file's name is not a plain file the runtime may read: a pipe, a socket,
// a device, a folder, a symbolic link or another account's file. It was not opened for longer
// than a look, so nothing waits on it. The message is "<path> is a pipe, not a model file"; a
// caller that knows how the model is installed adds what to do.
class ModelFileRefused : public ModelError {
 public:
  ModelFileRefused(const std::string& path, const std::string& stands)
      : ModelError(path + " is " + stands + ", not a model file"), path_(path), stands_(stands) {}
  const std::string& path() const { return path_; }
  const std::string& stands() const { return stands_; }  // "a pipe", "a socket", ...

 private:
  std::string path_;
  std::string stands_;
};

// A run on a usable model that failed (bad input, an operator error, a run cut short).
class RunError : public Error {
 public:
  using Error::Error;
};

// A run that its caller stopped before it ended (through the run's std::stop_token): no result,
// and nothing wrong with the model or the input.
class Stopped : public RunError {
 public:
  using RunError::RunError;
};

// A graphics card was asked for but this build or machine cannot use it; the caller may load the
// model on the processor instead.
class GpuUnavailable : public Error {
 public:
  using Error::Error;
};

// Options that no run can honour (a beam of 0, a minimum above its maximum, ...). Every options
// struct's validate() throws this, with a message that names the field.
class InvalidOptions : public Error {
 public:
  using Error::Error;
};

// The one rule options structs validate with: `ok` or InvalidOptions("<what>").
inline void require_option(bool ok, const std::string& what) {
  if (!ok) throw InvalidOptions("invalid option: " + what);
}

}  // namespace inference
