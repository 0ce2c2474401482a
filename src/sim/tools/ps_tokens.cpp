#include "sim/tools/ps_tokens.h"

#include <algorithm>

namespace kelvra::sim {
namespace {

// The byte length of a character of the given class at `at`, 0 when it is none of them.
// PowerShell takes the typographic quotes U+2018-U+201B for ' and U+201C-U+201E for ".
size_t typographic_quote(std::string_view s, size_t at, unsigned char first, unsigned char last) {
  if (at + 2 < s.size() && static_cast<unsigned char>(s[at]) == 0xE2 &&
      static_cast<unsigned char>(s[at + 1]) == 0x80) {
    auto third = static_cast<unsigned char>(s[at + 2]);
    if (third >= first && third <= last) return 3;
  }
  return 0;
}

size_t single_quote_at(std::string_view s, size_t at) {
  if (at < s.size() && s[at] == '\'') return 1;
  return typographic_quote(s, at, 0x98, 0x9B);
}

size_t double_quote_at(std::string_view s, size_t at) {
  if (at < s.size() && s[at] == '"') return 1;
  return typographic_quote(s, at, 0x9C, 0x9E);
}

size_t newline_at(std::string_view s, size_t at) {
  if (at >= s.size()) return 0;
  if (s[at] == '\r') return at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1;
  return s[at] == '\n' ? 1 : 0;
}

// Blanks, tabs, form and line tabulations, and the Unicode space separators.
size_t space_at(std::string_view s, size_t at) {
  if (at >= s.size()) return 0;
  char c = s[at];
  if (c == ' ' || c == '\t' || c == '\f' || c == '\v') return 1;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
  if (at + 1 < s.size() && byte(0) == 0xC2 && byte(1) == 0xA0) return 2;
  if (at + 2 < s.size() && byte(0) == 0xE2 && byte(1) == 0x80 &&
      (byte(2) <= 0x8A || byte(2) == 0xAF))
    return 3;
  if (at + 2 < s.size() && byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
  if (at + 2 < s.size() && byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

// The length of the UTF-8 sequence that starts at `at` (1 for a stray byte).
size_t char_length(std::string_view s, size_t at) {
  auto lead = static_cast<unsigned char>(s[at]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, s.size() - at);
}

bool is_word_end(std::string_view s, size_t at) {
  if (at >= s.size()) return true;
  if (std::string_view("();{}[]|,").find(s[at]) != std::string_view::npos) return true;
  return space_at(s, at) || newline_at(s, at) || single_quote_at(s, at) || double_quote_at(s, at);
}

char closer_of(std::string_view open) {
  char last = open.back();
  return last == '(' ? ')' : last == '{' ? '}' : ']';
}

PsParseError missing_closer(const PsToken& open) {
  // The console points just past the opening token.
  size_t at = open.offset + open.text.size();
  if (open.text == "{")
    return {"Missing closing '}' in statement block or type definition.", "MissingEndCurlyBrace",
            at};
  if (open.text == "@{") return {"The hash literal was incomplete.", "IncompleteHashLiteral", at};
  if (open.text == "(")
    return {"Missing closing ')' in expression.", "MissingEndParenthesisInExpression", at};
  if (open.text == "[")
    return {"Missing ']' at end of attribute or type literal.",
            "EndSquareBracketExpectedAtEndOfAttribute", at};
  return {"Missing closing ')' in subexpression.", "MissingEndParenthesisInSubexpression", at};
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  PsTokens run() {
    PsTokens result;
    if (scan(0, result.tokens)) {
      while (!result.tokens.empty() && result.tokens.back().kind == PsTokenKind::Separator)
        result.tokens.pop_back();
    } else {
      result.tokens.clear();
      result.error = error_;
    }
    return result;
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
  std::vector<PsToken> open_;
  PsParseError error_;

  bool fail(PsParseError error) {
    error_ = std::move(error);
    return false;
  }

  // Reads tokens into `out` until the input ends or the group that made the stack `depth` deep
  // is closed.
  bool scan(size_t depth, std::vector<PsToken>& out) {
    auto push = [&](PsTokenKind kind, size_t begin, std::string text) {
      out.push_back({kind, std::move(text), begin});
    };
    while (at_ < s_.size()) {
      size_t begin = at_;
      if (size_t n = space_at(s_, at_)) {
        at_ += n;
      } else if (size_t n = newline_at(s_, at_); n || s_[at_] == ';') {
        at_ += n ? n : 1;
        if (!out.empty() && out.back().kind != PsTokenKind::Separator)
          push(PsTokenKind::Separator, begin, n ? "\n" : ";");
      } else if (s_[at_] == '#') {
        while (at_ < s_.size() && !newline_at(s_, at_)) ++at_;
      } else if (s_.substr(at_, 2) == "<#") {
        size_t end = s_.find("#>", at_ + 2);
        if (end == std::string_view::npos)
          return fail({"Missing the terminator '#>' of the block comment.",
                       "MissingTerminatorMultiLineComment", at_, true});
        at_ = end + 2;
      } else if (s_[at_] == '`' && newline_at(s_, at_ + 1)) {
        at_ += 1 + newline_at(s_, at_ + 1);
      } else if (size_t n = single_quote_at(s_, at_)) {
        at_ += n;
        std::string value;
        if (!single_quoted(begin, value)) return false;
        push(PsTokenKind::SingleQuoted, begin, std::move(value));
      } else if (size_t n = double_quote_at(s_, at_)) {
        at_ += n;
        std::string content;
        if (!double_quoted(begin, content)) return false;
        push(PsTokenKind::DoubleQuoted, begin, std::move(content));
      } else if (s_[at_] == '@' && (single_quote_at(s_, at_ + 1) || double_quote_at(s_, at_ + 1))) {
        std::string content;
        if (!here_string(content)) return false;
        push(PsTokenKind::HereString, begin, std::move(content));
      } else if (size_t n = open_at(); n) {
        PsToken open{PsTokenKind::Open, std::string(s_.substr(at_, n)), begin};
        at_ += n;
        open_.push_back(open);
        push(PsTokenKind::Open, begin, open.text);
      } else if (s_[at_] == ')' || s_[at_] == '}' || s_[at_] == ']') {
        if (open_.empty() || closer_of(open_.back().text) != s_[at_])
          return fail(
              {std::string("Unexpected token '") + s_[at_] + "' in expression or statement.",
               "UnexpectedToken", at_});
        open_.pop_back();
        ++at_;
        push(PsTokenKind::Close, begin, std::string(1, s_[begin]));
        if (open_.size() < depth) return true;
      } else if (s_[at_] == '|' || s_[at_] == ',') {
        ++at_;
        push(PsTokenKind::Word, begin, std::string(1, s_[begin]));
      } else {
        word();
        push(PsTokenKind::Word, begin, std::string(s_.substr(begin, at_ - begin)));
      }
    }
    if (open_.size() >= std::max<size_t>(depth, 1)) return fail(missing_closer(open_.back()));
    return true;
  }

  size_t open_at() const {
    std::string_view two = s_.substr(at_, 2);
    if (two == "@(" || two == "@{" || two == "$(") return 2;
    char c = s_[at_];
    return c == '(' || c == '{' || c == '[' ? 1 : 0;
  }

  // A bare word; a backtick takes the next character into it.
  void word() {
    while (!is_word_end(s_, at_)) {
      if (s_[at_] == '`' && at_ + 1 < s_.size() && !newline_at(s_, at_ + 1)) ++at_;
      at_ += char_length(s_, at_);
    }
  }

  // After the opening quote: up to a single quote that no other single quote follows.
  bool single_quoted(size_t begin, std::string& value) {
    while (at_ < s_.size()) {
      if (size_t n = single_quote_at(s_, at_)) {
        size_t next = single_quote_at(s_, at_ + n);
        if (!next) {
          at_ += n;
          return true;
        }
        value.append(s_.substr(at_ + n, next));
        at_ += n + next;
        continue;
      }
      size_t n = char_length(s_, at_);
      value.append(s_.substr(at_, n));
      at_ += n;
    }
    return fail({"The string is missing the terminator: '.", "TerminatorExpectedAtEndOfString",
                 begin, true});
  }

  // `$(` inside an expandable string is a script of its own up to its ")".
  bool subexpression() {
    open_.push_back({PsTokenKind::Open, "$(", at_});
    at_ += 2;
    std::vector<PsToken> inner;
    return scan(open_.size(), inner);
  }

  // After the opening quote: a backtick escapes, a doubled double quote is one, $( nests.
  bool double_quoted(size_t begin, std::string& content) {
    size_t body = at_;
    while (at_ < s_.size()) {
      if (s_[at_] == '`' && at_ + 1 < s_.size()) {
        at_ += 1 + char_length(s_, at_ + 1);
      } else if (size_t n = double_quote_at(s_, at_)) {
        size_t next = double_quote_at(s_, at_ + n);
        if (!next) {
          content = std::string(s_.substr(body, at_ - body));
          at_ += n;
          return true;
        }
        at_ += n + next;
      } else if (s_.substr(at_, 2) == "$(") {
        if (!subexpression()) return false;
      } else {
        at_ += char_length(s_, at_);
      }
    }
    return fail({"The string is missing the terminator: \".", "TerminatorExpectedAtEndOfString",
                 begin, true});
  }

  // @' or @" and nothing but blanks up to the line end; the string ends at a line that starts
  // with the matching quote and @.
  bool here_string(std::string& content) {
    size_t begin = at_;
    bool expandable = double_quote_at(s_, at_ + 1) != 0;
    at_ += 1 + (expandable ? double_quote_at(s_, at_ + 1) : single_quote_at(s_, at_ + 1));
    while (size_t n = space_at(s_, at_)) at_ += n;
    size_t header_end = newline_at(s_, at_);
    if (!header_end)
      return fail(
          {"No characters are allowed after a here-string header but before the end of "
           "the line.",
           "UnexpectedCharactersAfterHereStringHeader", at_, true});
    at_ += header_end;
    size_t body = at_;
    bool line_start = true;
    while (at_ < s_.size()) {
      size_t quote = expandable ? double_quote_at(s_, at_) : single_quote_at(s_, at_);
      if (line_start && quote && at_ + quote < s_.size() && s_[at_ + quote] == '@') {
        size_t end = at_;
        // The line end before the terminator belongs to the syntax, not to the text.
        if (end > body && s_[end - 1] == '\n') --end;
        if (end > body && s_[end - 1] == '\r') --end;
        content = std::string(s_.substr(body, end - body));
        at_ += quote + 1;
        return true;
      }
      if (size_t n = newline_at(s_, at_)) {
        at_ += n;
        line_start = true;
        continue;
      }
      line_start = false;
      if (expandable && s_[at_] == '`' && at_ + 1 < s_.size()) {
        at_ += 1 + char_length(s_, at_ + 1);
      } else if (expandable && s_.substr(at_, 2) == "$(") {
        if (!subexpression()) return false;
      } else {
        at_ += char_length(s_, at_);
      }
    }
    return fail(
        {std::string("The string is missing the terminator: ") + (expandable ? "\"@." : "'@."),
         "TerminatorExpectedAtEndOfString", begin, true});
  }
};

}  // namespace

PsTokens tokenize_ps(std::string_view script) {
  return Tokenizer(script).run();
}

std::string ps_parse_error_text(std::string_view script, const PsParseError& error) {
  size_t offset = std::min(error.offset, script.size());
  size_t line_begin = 0, line_number = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (script[i] == '\n') {
      line_begin = i + 1;
      ++line_number;
    }
  }
  size_t line_end = script.find('\n', line_begin);
  if (line_end == std::string_view::npos) line_end = script.size();
  std::string line(script.substr(line_begin, line_end - line_begin));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Columns count characters, not bytes.
  size_t column = 0;
  for (size_t i = line_begin; i < offset; ++i) {
    if ((static_cast<unsigned char>(script[i]) & 0xC0) != 0x80) ++column;
  }
  size_t length = 0;
  for (unsigned char c : line) {
    if ((c & 0xC0) != 0x80) ++length;
  }
  size_t marks = error.to_line_end ? std::max(length, column + 1) - column : 1;
  return "At line:" + std::to_string(line_number) + " char:" + std::to_string(column + 1) + "\n+ " +
         line + "\n+ " + std::string(column, ' ') + std::string(marks, '~') + "\n" + error.message +
         "\n    + CategoryInfo          : ParserError: (:) [], "
         "ParentContainsErrorRecordException\n    + FullyQualifiedErrorId : " +
         error.error_id + "\n \n";
}

}  // namespace kelvra::sim
