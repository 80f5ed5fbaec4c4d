// The stand-in's resource compiler: turns a module's resource script into a C++ source
// that defines the module's ResourceBundle (standin_resources.h).
//
//   standin_rc <script.rc> <output.cpp>
//
// It reads the subset of the resource-script language that a small plugin needs:
// #include "header" (its #define lines), #define, #ifdef/#ifndef/#else/#endif,
// LANGUAGE, STRINGTABLE, DIALOG/DIALOGEX with PUSHBUTTON, DEFPUSHBUTTON, LTEXT, RTEXT,
// CTEXT, GROUPBOX, EDITTEXT and CONTROL, and VERSIONINFO. Anything else is an error, so
// that a script never loses a resource silently. System headers (#include <...>) are
// skipped; the window styles and constants they would give are built in.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& where, const std::string& message) {
  throw Failure{where + ": " + message};
}

// ------------------------------------------------------------------------ preprocessor

struct Line {
  std::string text;
  std::string where;  // file:line
};

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// All open conditions hold.
bool allActive(const std::vector<bool>& active) {
  for (bool a : active) {
    if (!a) return false;
  }
  return true;
}

class Preprocessor {
 public:
  std::map<std::string, std::string> defines;
  std::vector<Line> lines;

  // Reads path; keepText is false for included headers, of which only the directives
  // count.
  void read(const std::string& path, bool keepText) {
    std::ifstream in(path);
    if (!in) fail(path, "cannot open");
    std::vector<bool> active;  // one entry per open #if
    std::string raw;
    int number = 0;
    bool inComment = false;
    while (std::getline(in, raw)) {
      ++number;
      const std::string where = path + ":" + std::to_string(number);
      const std::string text = stripComments(raw, inComment);
      const std::string t = trim(text);
      const bool on = allActive(active);
      if (!t.empty() && t[0] == '#') {
        directive(t, where, path, active, on);
        continue;
      }
      if (on && keepText) lines.push_back({text, where});
    }
    if (!active.empty()) fail(path, "#if without #endif");
  }

 private:
  static std::string stripComments(const std::string& raw, bool& inComment) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (inComment) {
        if (raw.compare(i, 2, "*/") == 0) {
          inComment = false;
          ++i;
        }
        continue;
      }
      if (inString) {
        out += raw[i];
        if (raw[i] == '"') inString = false;
        continue;
      }
      if (raw[i] == '"') inString = true;
      if (raw.compare(i, 2, "//") == 0) break;
      if (raw.compare(i, 2, "/*") == 0) {
        inComment = true;
        ++i;
        continue;
      }
      out += raw[i];
    }
    return out;
  }

  void directive(const std::string& t, const std::string& where, const std::string& path,
                 std::vector<bool>& active, bool on) {
    std::istringstream words(t.substr(1));
    std::string name;
    words >> name;
    std::string rest;
    std::getline(words, rest);
    rest = trim(rest);
    if (name == "ifdef" || name == "ifndef") {
      const bool defined = defines.count(rest) > 0;
      active.push_back(name == "ifdef" ? defined : !defined);
    } else if (name == "else") {
      if (active.empty()) fail(where, "#else without #if");
      active.back() = !active.back();
    } else if (name == "endif") {
      if (active.empty()) fail(where, "#endif without #if");
      active.pop_back();
    } else if (!on) {
      return;
    } else if (name == "include") {
      if (rest.size() > 2 && rest.front() == '"' && rest.back() == '"') {
        read(directoryOf(path) + rest.substr(1, rest.size() - 2), false);
      } else if (rest.empty() || rest.front() != '<') {
        fail(where, "bad #include");
      }
    } else if (name == "define") {
      std::istringstream parts(rest);
      std::string symbol;
      parts >> symbol;
      std::string value;
      std::getline(parts, value);
      defines[symbol] = trim(value);
    } else if (name == "undef") {
      defines.erase(rest);
    } else if (name != "pragma") {
      fail(where, "unsupported directive #" + name);
    }
  }
};

}  // namespace

namespace {

// -------------------------------------------------------------------------- tokens

enum class Kind { Identifier, Number, String, Punct, End };

struct Token {
  Kind kind;
  std::string text;  // identifier, string contents or punctuation
  int64_t number = 0;
  std::string where;
};

std::vector<Token> tokenize(const std::string& text, const std::string& where) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      tokens.push_back({Kind::Identifier, text.substr(i, j - i), 0, where});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      int base = 10;
      if (c == '0' && j + 1 < text.size() && (text[j + 1] == 'x' || text[j + 1] == 'X')) {
        base = 16;
        j += 2;
      }
      const size_t digits = j;
      while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
      const int64_t value = std::stoll(text.substr(digits, j - digits), nullptr, base);
      while (j < text.size() && (text[j] == 'L' || text[j] == 'l' || text[j] == 'U' || text[j] == 'u')) ++j;
      tokens.push_back({Kind::Number, text.substr(i, j - i), value, where});
      i = j;
    } else if (c == '"') {
      std::string s;
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= text.size()) fail(where, "unterminated string");
        if (text[j] == '"') {
          if (j + 1 < text.size() && text[j + 1] == '"') {
            s += '"';
            ++j;
            continue;
          }
          break;
        }
        if (text[j] == '\\' && j + 1 < text.size()) {
          const char e = text[++j];
          s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          continue;
        }
        s += text[j];
      }
      tokens.push_back({Kind::String, s, 0, where});
      i = j + 1;
    } else if (std::string(",|(){}+-").find(c) != std::string::npos) {
      tokens.push_back({Kind::Punct, std::string(1, c), 0, where});
      ++i;
    } else {
      fail(where, std::string("unexpected character '") + c + "'");
    }
  }
  return tokens;
}

// The window-system constants that resource scripts take from the system headers.
const std::map<std::string, int64_t>& builtinSymbols() {
  static const std::map<std::string, int64_t> symbols = {
      {"IDC_STATIC", -1},
      {"WS_CHILD", 0x40000000},
      {"WS_VISIBLE", 0x10000000},
      {"WS_DISABLED", 0x08000000},
      {"WS_BORDER", 0x00800000},
      {"WS_GROUP", 0x00020000},
      {"WS_TABSTOP", 0x00010000},
      {"DS_SETFONT", 0x40},
      {"DS_3DLOOK", 0x04},
      {"DS_FIXEDSYS", 0x08},
      {"BS_PUSHBUTTON", 0x0},
      {"BS_DEFPUSHBUTTON", 0x1},
      {"BS_GROUPBOX", 0x7},
      {"SS_LEFT", 0x0},
      {"SS_CENTER", 0x1},
      {"SS_RIGHT", 0x2},
      {"ES_LEFT", 0x0},
      {"ES_AUTOHSCROLL", 0x80},
      {"TBS_BOTH", 0x0008},
      {"TBS_NOTICKS", 0x0010},
      {"LANG_NEUTRAL", 0x00},
      {"LANG_ENGLISH", 0x09},
      {"SUBLANG_NEUTRAL", 0x00},
      {"SUBLANG_DEFAULT", 0x01},
      {"SUBLANG_ENGLISH_US", 0x01},
      {"VS_VERSION_INFO", 1},
      {"VS_FF_DEBUG", 0x1},
      {"VS_FFI_FILEFLAGSMASK", 0x3f},
      {"VOS_NT_WINDOWS32", 0x40004},
      {"VOS__WINDOWS32", 0x4},
      {"VFT_DLL", 0x2},
      {"VFT2_UNKNOWN", 0x0},
  };
  return symbols;
}

// ----------------------------------------------------------------------- resources

struct Control {
  std::string windowClass, text;
  int64_t id = 0, style = 0;
  int64_t x = 0, y = 0, cx = 0, cy = 0;
};

struct Dialog {
  int64_t id = 0, language = 0, style = 0;
  int64_t x = 0, y = 0, cx = 0, cy = 0;
  std::string caption, fontFace;
  int64_t pointSize = 0;
  std::vector<Control> controls;
};

struct StringEntry {
  int64_t id, language;
  std::string text;
};

struct Version {
  bool present = false;
  int64_t file[4] = {0, 0, 0, 0}, product[4] = {0, 0, 0, 0};
  std::vector<std::pair<std::string, std::string>> values;
};

constexpr int64_t WS_CHILD_VISIBLE = 0x40000000 | 0x10000000;
constexpr int64_t WS_GROUP = 0x00020000;
constexpr int64_t WS_TABSTOP = 0x00010000;

class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::map<std::string, std::string>& defines,
         std::string file)
      : tokens_(std::move(tokens)), defines_(defines), file_(std::move(file)) {}

  std::vector<Dialog> dialogs;
  std::vector<StringEntry> strings;
  Version version;

  void parse() {
    while (!atEnd()) statement();
  }

 private:
  std::vector<Token> tokens_;
  size_t at_ = 0;
  const std::map<std::string, std::string>& defines_;
  std::string file_;
  int64_t language_ = 0;

  bool atEnd() const { return at_ >= tokens_.size(); }
  const Token& peek() const {
    static const Token end{Kind::End, "", 0, ""};
    return atEnd() ? end : tokens_[at_];
  }
  std::string where() const { return atEnd() ? file_ + ": at the end" : peek().where; }
  Token next() {
    if (atEnd()) fail(file_, "unexpected end of script");
    return tokens_[at_++];
  }
  bool isWord(const char* word) const { return peek().kind == Kind::Identifier && peek().text == word; }
  bool isPunct(const char* p) const { return peek().kind == Kind::Punct && peek().text == p; }
  bool accept(const char* p) {
    if (!isPunct(p)) return false;
    ++at_;
    return true;
  }
  void expectPunct(const char* p) {
    if (!accept(p)) fail(where(), std::string("expected '") + p + "'");
  }
  bool isBegin() const { return isWord("BEGIN") || isPunct("{"); }
  bool isEnd() const { return isWord("END") || isPunct("}"); }
  void expectBegin() {
    if (!isBegin()) fail(where(), "expected BEGIN");
    ++at_;
  }
  std::string string() {
    if (peek().kind != Kind::String) fail(where(), "expected a string");
    return next().text;
  }

  int64_t symbol(const Token& t, int depth) {
    auto d = defines_.find(t.text);
    if (d != defines_.end()) {
      if (depth > 16) fail(t.where, "#define loop at " + t.text);
      std::vector<Token> inner = tokenize(d->second, t.where);
      Parser sub(inner, defines_, file_);
      const int64_t v = sub.expression(depth + 1);
      if (!sub.atEnd()) fail(t.where, "bad value of " + t.text);
      return v;
    }
    auto b = builtinSymbols().find(t.text);
    if (b == builtinSymbols().end()) fail(t.where, "unknown symbol " + t.text);
    return b->second;
  }

  int64_t term(int depth) {
    if (isWord("NOT")) {
      ++at_;
      return ~term(depth);
    }
    if (accept("-")) return -term(depth);
    if (accept("(")) {
      const int64_t v = expression(depth);
      expectPunct(")");
      return v;
    }
    const Token t = next();
    if (t.kind == Kind::Number) return t.number;
    if (t.kind == Kind::Identifier) return symbol(t, depth);
    fail(t.where, "expected a value");
  }

  int64_t expression(int depth = 0) {
    int64_t v = term(depth);
    for (;;) {
      if (accept("|")) {
        v |= term(depth);
      } else if (accept("+")) {
        v += term(depth);
      } else {
        return v;
      }
    }
  }

  // A style operand: NOT clears bits from the default, anything else adds them.
  int64_t style(int64_t base) {
    int64_t v = base;
    do {
      if (isWord("NOT")) {
        ++at_;
        v &= ~term(0);
      } else {
        v |= term(0);
      }
    } while (accept("|"));
    return v;
  }

  void statement() {
    if (isWord("LANGUAGE")) {
      ++at_;
      language();
      return;
    }
    if (isWord("STRINGTABLE")) {
      ++at_;
      stringTable();
      return;
    }
    const Token name = next();
    int64_t id = 0;
    if (name.kind == Kind::Number) {
      id = name.number;
    } else if (name.kind == Kind::Identifier) {
      id = symbol(name, 0);
    } else {
      fail(name.where, "expected a resource name");
    }
    const Token type = next();
    if (type.kind == Kind::Identifier && (type.text == "DIALOG" || type.text == "DIALOGEX")) {
      dialog(id, type.text == "DIALOGEX");
    } else if (type.kind == Kind::Identifier && type.text == "VERSIONINFO") {
      versionInfo();
    } else {
      fail(type.where, "unsupported resource type " + type.text);
    }
  }

  void language() {
    const int64_t primary = expression();
    expectPunct(",");
    const int64_t sub = expression();
    language_ = (sub << 10) | primary;
  }

  void skipMemoryOptions() {
    while (isWord("DISCARDABLE") || isWord("MOVEABLE") || isWord("PURE") || isWord("PRELOAD") ||
           isWord("LOADONCALL") || isWord("FIXED") || isWord("IMPURE")) {
      ++at_;
    }
  }

  void stringTable() {
    skipMemoryOptions();
    int64_t tableLanguage = language_;
    if (isWord("LANGUAGE")) {
      ++at_;
      const int64_t saved = language_;
      language();
      tableLanguage = language_;
      language_ = saved;
    }
    expectBegin();
    while (!isEnd()) {
      const int64_t id = expression();
      accept(",");
      strings.push_back({id, tableLanguage, string()});
    }
    ++at_;
  }

  void dialog(int64_t id, bool extended) {
    skipMemoryOptions();
    Dialog d;
    d.id = id;
    d.language = language_;
    d.style = 0;
    d.x = expression();
    expectPunct(",");
    d.y = expression();
    expectPunct(",");
    d.cx = expression();
    expectPunct(",");
    d.cy = expression();
    if (extended && accept(",")) expression();  // help id
    while (!isBegin()) {
      const Token option = next();
      if (option.kind != Kind::Identifier) fail(option.where, "expected a dialog option");
      if (option.text == "STYLE") {
        d.style = style(0);
      } else if (option.text == "EXSTYLE") {
        expression();
      } else if (option.text == "CAPTION") {
        d.caption = string();
      } else if (option.text == "FONT") {
        d.pointSize = expression();
        expectPunct(",");
        d.fontFace = string();
        while (accept(",")) expression();  // weight, italic, character set
      } else if (option.text == "LANGUAGE") {
        const int64_t saved = language_;
        language();
        d.language = language_;
        language_ = saved;
      } else {
        fail(option.where, "unsupported dialog option " + option.text);
      }
    }
    ++at_;
    while (!isEnd()) d.controls.push_back(control());
    ++at_;
    dialogs.push_back(d);
  }

  void rectangle(Control& c) {
    c.x = expression();
    expectPunct(",");
    c.y = expression();
    expectPunct(",");
    c.cx = expression();
    expectPunct(",");
    c.cy = expression();
  }

  Control control() {
    const Token kind = next();
    if (kind.kind != Kind::Identifier) fail(kind.where, "expected a control");
    struct Shape {
      const char* windowClass;
      int64_t style;
    };
    static const std::map<std::string, Shape> shapes = {
        {"PUSHBUTTON", {"Button", 0x0 | WS_TABSTOP}},
        {"DEFPUSHBUTTON", {"Button", 0x1 | WS_TABSTOP}},
        {"GROUPBOX", {"Button", 0x7}},
        {"LTEXT", {"Static", 0x0 | WS_GROUP}},
        {"CTEXT", {"Static", 0x1 | WS_GROUP}},
        {"RTEXT", {"Static", 0x2 | WS_GROUP}},
        {"EDITTEXT", {"Edit", 0x00800000 | WS_TABSTOP}},
    };
    Control c;
    if (kind.text == "CONTROL") {
      c.text = string();
      expectPunct(",");
      c.id = expression();
      expectPunct(",");
      c.windowClass = string();
      expectPunct(",");
      c.style = style(WS_CHILD_VISIBLE);
      expectPunct(",");
      rectangle(c);
      if (accept(",")) expression();  // extended style
      return c;
    }
    auto shape = shapes.find(kind.text);
    if (shape == shapes.end()) fail(kind.where, "unsupported control " + kind.text);
    c.windowClass = shape->second.windowClass;
    if (kind.text != "EDITTEXT") {
      c.text = string();
      expectPunct(",");
    }
    c.id = expression();
    expectPunct(",");
    rectangle(c);
    c.style = WS_CHILD_VISIBLE | shape->second.style;
    if (accept(",")) c.style = style(c.style);
    if (accept(",")) expression();  // extended style
    return c;
  }

  void fourNumbers(int64_t* out) {
    for (int i = 0; i < 4; ++i) {
      if (i) expectPunct(",");
      out[i] = expression();
    }
  }

  void versionInfo() {
    if (version.present) fail(where(), "a second VERSIONINFO");
    version.present = true;
    while (!isBegin()) {
      const Token option = next();
      if (option.kind != Kind::Identifier) fail(option.where, "expected a version statement");
      if (option.text == "FILEVERSION") {
        fourNumbers(version.file);
      } else if (option.text == "PRODUCTVERSION") {
        fourNumbers(version.product);
      } else if (option.text == "FILEFLAGSMASK" || option.text == "FILEFLAGS" ||
                 option.text == "FILEOS" || option.text == "FILETYPE" ||
                 option.text == "FILESUBTYPE") {
        expression();
      } else {
        fail(option.where, "unsupported version statement " + option.text);
      }
    }
    versionBlock(false);
  }

  // BEGIN (BLOCK "name" block | VALUE "key", values)* END; string values inside a
  // "StringFileInfo" block are kept.
  void versionBlock(bool strings) {
    expectBegin();
    while (!isEnd()) {
      const Token word = next();
      if (word.kind == Kind::Identifier && word.text == "BLOCK") {
        const std::string name = string();
        versionBlock(strings || name == "StringFileInfo");
      } else if (word.kind == Kind::Identifier && word.text == "VALUE") {
        const std::string key = string();
        std::string text;
        while (accept(",")) {
          if (peek().kind == Kind::String) {
            text += string();
          } else {
            expression();
          }
        }
        if (strings) version.values.push_back({key, text});
      } else {
        fail(word.where, "expected BLOCK or VALUE");
      }
    }
    ++at_;
  }
};

// ------------------------------------------------------------------------------ output

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hex(int64_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v & 0xffffffff));
  return text;
}

void write(std::ostream& out, const Parser& p, const std::string& source) {
  out << "// Made by the stand-in's resource compiler from " << source << "; do not edit.\n\n"
      << "#include \"standin_resources.h\"\n\nnamespace {\n\n";
  out << "const standin::StringEntry strings[] = {\n";
  for (const StringEntry& s : p.strings) {
    out << "    {" << s.id << ", " << s.language << ", " << quoted(s.text) << "},\n";
  }
  if (p.strings.empty()) out << "    {0, 0, nullptr},\n";
  out << "};\n\n";
  for (size_t d = 0; d < p.dialogs.size(); ++d) {
    out << "const standin::DialogItem dialog" << d << "Items[] = {\n";
    for (const Control& c : p.dialogs[d].controls) {
      out << "    {" << quoted(c.windowClass) << ", " << c.id << ", " << quoted(c.text) << ", "
          << hex(c.style) << ", " << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << "},\n";
    }
    if (p.dialogs[d].controls.empty()) out << "    {nullptr, 0, nullptr, 0, 0, 0, 0, 0},\n";
    out << "};\n\n";
  }
  out << "const standin::DialogTemplate dialogs[] = {\n";
  for (size_t d = 0; d < p.dialogs.size(); ++d) {
    const Dialog& g = p.dialogs[d];
    out << "    {" << g.id << ", " << g.language << ", " << hex(g.style) << ", " << g.x << ", " << g.y
        << ", " << g.cx << ", " << g.cy << ", " << quoted(g.caption) << ", " << quoted(g.fontFace)
        << ", " << g.pointSize << ", dialog" << d << "Items, " << g.controls.size() << "},\n";
  }
  if (p.dialogs.empty()) out << "    {0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0},\n";
  out << "};\n\n";
  if (p.version.present) {
    out << "const standin::VersionValue versionValues[] = {\n";
    for (const auto& v : p.version.values) {
      out << "    {" << quoted(v.first) << ", " << quoted(v.second) << "},\n";
    }
    if (p.version.values.empty()) out << "    {nullptr, nullptr},\n";
    out << "};\n\nconst standin::VersionInfo version = {\n    {";
    for (int i = 0; i < 4; ++i) out << (i ? ", " : "") << p.version.file[i];
    out << "},\n    {";
    for (int i = 0; i < 4; ++i) out << (i ? ", " : "") << p.version.product[i];
    out << "},\n    versionValues, " << p.version.values.size() << "};\n\n";
  }
  out << "}  // namespace\n\n"
      << "extern \"C\" __attribute__((visibility(\"default\"))) const standin::ResourceBundle\n"
      << "    standin_module_resources = {strings, " << p.strings.size() << ", dialogs, "
      << p.dialogs.size() << ", " << (p.version.present ? "&version" : "nullptr") << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: standin_rc <script.rc> <output.cpp>\n";
    return 2;
  }
  try {
    Preprocessor pre;
    pre.read(argv[1], true);
    std::vector<Token> tokens;
    for (const Line& line : pre.lines) {
      for (Token& t : tokenize(line.text, line.where)) tokens.push_back(std::move(t));
    }
    Parser parser(std::move(tokens), pre.defines, argv[1]);
    parser.parse();
    std::ostringstream text;
    write(text, parser, argv[1]);
    std::ofstream out(argv[2]);
    out << text.str();
    if (!out) {
      std::cerr << argv[2] << ": cannot write\n";
      return 1;
    }
  } catch (const Failure& f) {
    std::cerr << f.message << "\n";
    return 1;
  }
  return 0;
}
