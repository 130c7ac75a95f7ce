// The one way every program of the system reads its command line: long options, each with a
// fixed number of values taken from the next arguments (or, for one value, after "=" in the
// same argument), read from left to right. "-h" or "--help" gives the help where it is reached;
// a missing or bad value is refused where it stands, even when a later occurrence would be good;
// arguments that are no option (or come after "--") are refused together at the end, so
// "--bogus --help" gives the help and "--port abc --help" the error.
//
//   const support::ArgumentParser parser("fetchery", "Installs the models.",
//                                        {{"--whisper", {}, "also download the Whisper model"}});
//   const support::ArgumentParser::Result read = parser.parse({"--whisper"});
//   if (const std::optional<int> status = parser.answer(read, std::cout, std::cerr)) return *status;
//   const bool whisper = std::get<support::ParsedArguments>(read).given("--whisper");
//
// A program's start goes through read_command_line, which also asks about its data folder:
//
//   const auto read = support::read_command_line(parser, args, std::cout, std::cerr, refusal);
//   if (const int* status = std::get_if<int>(&read)) return *status;
//
// A parser is immutable once made; any thread may use it.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace support {

struct OptionRule {
  std::string name;                   // "--port"
  std::vector<std::string> metavars;  // one name per value, as the usage shows it; none for a flag
  std::string help;                   // empty: listed without text; a "\n" starts an aligned line
  // Checks one value where it is read; returns what is wrong with it ("" when it is good), which
  // the error gives after "argument --port: ".
  std::function<std::string(const std::string& value)> check;
  bool hidden = false;  // read, but never listed in the usage or the help
};

// What a good command line gave: every occurrence of an option in command-line order.
class ParsedArguments {
 public:
  void add(std::string name, std::vector<std::string> values);

  bool given(std::string_view name) const;
  // The values of the option's last occurrence; nullopt when it was not given.
  std::optional<std::vector<std::string>> last(std::string_view name) const;
  // The (first) value of the option's last occurrence.
  std::optional<std::string> value(std::string_view name) const;
  // The (first) value of every occurrence, in command-line order.
  std::vector<std::string> every(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> occurrences_;
};

struct HelpAsked {};
struct UsageError {
  std::string message;  // one line, without the usage or the program's name
};

class ArgumentParser {
 public:
  using Result = std::variant<ParsedArguments, HelpAsked, UsageError>;

  // `description`: the paragraph the help gives between the usage line and the options ("" for none).
  ArgumentParser(std::string program, std::string description, std::vector<OptionRule> rules);

  // `args` without the program's name.
  Result parse(const std::vector<std::string>& args) const;

  // "usage: fetchery [-h] [--whisper] [--parakeet]\n"
  std::string usage() const;
  // The usage line, the description and every listed option with its help text.
  std::string help() const;

  // Answers a result that ends the program: the help on `out` (status 0) or the usage and the
  // error on `err` (status 2). nullopt for a good command line, to run with.
  std::optional<int> answer(const Result& result, std::ostream& out, std::ostream& err) const;

  const std::string& program() const { return program_; }

 private:
  const OptionRule* rule_for(std::string_view name) const;

  std::string program_;
  std::string description_;
  std::vector<OptionRule> rules_;
};

// Why a program cannot use its data folder, given its good command line ("" when it can).
using DataFolderRefusal = std::function<std::string(const ParsedArguments& given)>;

// The start of every program of the system, in one order: its command line read with `parser`,
// the help or a usage error answered (as ArgumentParser::answer), and only then `refusal` asked
// about the data folder (none: nothing to refuse), a refusal said on `err` as "<program>: <why>".
// The arguments to run with, or the status to end with: 0 after the help, 2 for a usage error,
// 1 for a refused data folder.
std::variant<ParsedArguments, int> read_command_line(const ArgumentParser& parser, const std::vector<std::string>& args,
                                                     std::ostream& out, std::ostream& err,
                                                     const DataFolderRefusal& refusal);

// Whether an option takes `arg` for no value of its own: an argument that starts with a dash, except
// a lone "-" and a negative number.
bool looks_like_option(const std::string& arg);

// A whole number, as the command line writes one: blanks around it and a leading "+" allowed.
std::optional<int> whole_number(std::string_view text);
// A check for integer values: "invalid int value: 'abc'".
std::string integer_value_problem(const std::string& value);
// A check for one of `choices`: "invalid choice: 'x' (choose from 'a', 'b')".
std::function<std::string(const std::string&)> one_of(std::vector<std::string> choices);

}  // namespace support
