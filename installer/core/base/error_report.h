// The installer's two report channels: the error message of a step that
// failed, and the validation log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t LAST_ERROR_SIZE = 512;
constexpr std::size_t LOG_LINE_SIZE = 4096;
constexpr std::size_t LOG_INITIAL_CAPACITY = 4096;

/// Formats the message of a failed step into `*err` (cut at 511
/// characters, replacing what was there; nullptr: no message wanted) and
/// returns false, so that the step can `return failure(err, ...)`.
bool failure(std::string* err, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Where the validation log lives. The wizard backs it with the text buffer
/// that the help window shows; the core knows only this interface.
class ValidationLog {
 public:
  virtual ~ValidationLog() = default;
  virtual void append(std::string_view text) = 0;
  virtual void clear() = 0;
};

/// A validation log held in a string, reserved at 4096 characters.
class StringValidationLog : public ValidationLog {
 public:
  StringValidationLog() { text_.reserve(LOG_INITIAL_CAPACITY); }
  void append(std::string_view text) override { text_.append(text); }
  void clear() override { text_.clear(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// With a log: formats into a 4096-byte buffer (cut at 4095 characters) and
/// appends the result to `log`. With nullptr (the command line keeps no
/// log): does nothing at all. No newline is added.
void log_printf(ValidationLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
