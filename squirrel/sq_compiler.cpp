// Lexer and recursive-descent compiler: source text to a syntax tree with
// local variables resolved to activation slots. Nesting is bounded so that
// hostile input is a compile error, not a stack overflow.
#include "squirrel/sq_ast.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace sq {
namespace {

// Single-character tokens use their own character code as the token value. Multi-character tokens
// and keywords start at 256, so they never collide with a byte value. T_EOF is 0, which no
// character token produces because every lexed character is a byte read as unsigned.
enum Tok {
  T_EOF = 0, T_IDENT = 256, T_INT, T_FLOAT, T_STRING,
  T_EQ, T_NE, T_LE, T_GE, T_CMP3, T_AND, T_OR, T_SHL, T_SHR, T_USHR,
  T_INC, T_DEC, T_PLUSEQ, T_MINUSEQ, T_MULEQ, T_DIVEQ, T_MODEQ, T_NEWSLOT,
  T_DCOLON, T_VARPARAMS, T_ATTR_OPEN, T_ATTR_CLOSE,
  // keywords
  K_BASE, K_BREAK, K_CASE, K_CATCH, K_CLASS, K_CLONE, K_CONTINUE, K_CONST, K_DEFAULT,
  K_DELETE, K_ELSE, K_ENUM, K_EXTENDS, K_FOR, K_FOREACH, K_FUNCTION, K_IF, K_IN, K_LOCAL,
  K_NULL, K_RESUME, K_RETURN, K_SWITCH, K_THIS, K_THROW, K_TRY, K_TYPEOF, K_WHILE,
  K_YIELD, K_CONSTRUCTOR, K_INSTANCEOF, K_TRUE, K_FALSE, K_STATIC, K_LINE, K_FILE,
  K_RAWCALL, K_DO,
};

// Built once, on the first call, and shared after that. Any identifier that is missing here lexes
// as T_IDENT. "constructor" is one of these, and class_expr recognises it by its text.
const std::unordered_map<std::string_view, int>& keywords() {
  static const std::unordered_map<std::string_view, int> k = {
      {"base", K_BASE}, {"break", K_BREAK}, {"case", K_CASE}, {"catch", K_CATCH},
      {"class", K_CLASS}, {"clone", K_CLONE}, {"continue", K_CONTINUE}, {"const", K_CONST},
      {"default", K_DEFAULT}, {"delete", K_DELETE}, {"else", K_ELSE}, {"enum", K_ENUM},
      {"extends", K_EXTENDS}, {"for", K_FOR}, {"foreach", K_FOREACH},
      {"function", K_FUNCTION}, {"if", K_IF}, {"in", K_IN}, {"local", K_LOCAL},
      {"null", K_NULL}, {"resume", K_RESUME}, {"return", K_RETURN}, {"switch", K_SWITCH},
      {"this", K_THIS}, {"throw", K_THROW}, {"try", K_TRY}, {"typeof", K_TYPEOF},
      {"while", K_WHILE}, {"yield", K_YIELD},
      {"instanceof", K_INSTANCEOF}, {"true", K_TRUE}, {"false", K_FALSE},
      {"static", K_STATIC}, {"__LINE__", K_LINE}, {"__FILE__", K_FILE},
      {"rawcall", K_RAWCALL}, {"do", K_DO}};
  return k;
}

// Thrown only after the message and position have been stored in the CompileError. compile()
// catches it and returns false.
struct Fail {};

// Keeps exactly one token of lookahead in tok, with its payload in text, ival or fval. tline/tcol
// give where that token starts, while line/col track the read position, which is already past it.
struct Lexer {
  std::string_view src;
  size_t pos = 0;
  int line = 1, col = 1;
  // current token
  int tok = T_EOF;
  // Set on every next(), so it always names the token that was current just before tok.
  int prev_tok = T_EOF;  // the token before tok
  int tline = 1, tcol = 1;
  // True when a newline was skipped before tok, including one inside a block comment. This lets a
  // line break end a statement (end_statement) and stops '[', '(' and '++'/'--' on a new line from
  // continuing the previous expression.
  bool nl_before = false;
  std::string text;
  SQInteger ival = 0;
  SQFloat fval = 0;
  CompileError* err;

  // The message is formatted into a 256-byte buffer, so vsnprintf truncates longer text. It is
  // reported at the current token's start and never returns.
  [[noreturn]] void error(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    err->message = buf;
    err->line = tline;
    err->col = tcol;
    throw Fail{};
  }
  // Returns the byte as 0..255, or -1 past the end, so the <cctype> calls made with it always get
  // a valid argument.
  int peekc(size_t k = 0) const { return pos + k < src.size() ? (unsigned char)src[pos + k] : -1; }
  // Consumes one byte and keeps line/col in step. A newline moves to the next line and resets the
  // column to 1.
  int getc() {
    if (pos >= src.size()) return -1;
    int c = (unsigned char)src[pos++];
    if (c == '\n') { ++line; col = 1; } else ++col;
    return c;
  }

  // Skips whitespace and comments first, then picks the token kind from its first character. Each
  // call overwrites tok, text, ival and fval, so a parser that needs the old text must copy it
  // before calling next().
  void next() {
    prev_tok = tok;
    nl_before = false;
    for (;;) {
      int c = peekc();
      // The newline itself is consumed here, not by the line-comment loop, so a comment followed
      // by a newline still sets nl_before.
      if (c == '\n') { nl_before = true; getc(); continue; }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') { getc(); continue; }
      if (c == '#' || (c == '/' && peekc(1) == '/')) {
        while (peekc() != -1 && peekc() != '\n') getc();
        continue;
      }
      if (c == '/' && peekc(1) == '*') {
        tline = line; tcol = col;
        getc(); getc();
        for (;;) {
          int d = getc();
          if (d == -1) error("missing \"*/\" in comment");
          if (d == '*' && peekc() == '/') { getc(); break; }
          if (d == '\n') nl_before = true;
        }
        continue;
      }
      break;
    }
    // Taken after skipping, so tline/tcol is the first character of the real token.
    tline = line;
    tcol = col;
    int c = peekc();
    if (c == -1) { tok = T_EOF; return; }
    if (isalpha(c) || c == '_') {
      size_t start = pos;
      while (isalnum(peekc()) || peekc() == '_') getc();
      text.assign(src.substr(start, pos - start));
      auto it = keywords().find(text);
      tok = it == keywords().end() ? T_IDENT : it->second;
      return;
    }
    // Only a leading digit starts a number, so ".5" lexes as '.' followed by the integer 5.
    if (isdigit(c)) { lex_number(); return; }
    if (c == '"') { getc(); lex_string('"', false); return; }
    if (c == '@' && peekc(1) == '"') { getc(); getc(); lex_string('"', true); return; }
    // A character constant is a one-byte string read as a signed char. For example, '\xFF' gives
    // ival -1.
    if (c == '\'') {
      getc();
      lex_string('\'', false);
      if (text.size() != 1) error(text.empty() ? "empty constant" : "constant too long");
      tok = T_INT;
      ival = (signed char)text[0];
      return;
    }
    // At this point c has been consumed and d is the following character. take() consumes d as
    // well, for two-character tokens.
    getc();
    int d = peekc();
    auto take = [&](int t) { getc(); tok = t; };
    switch (c) {
      case '=': if (d == '=') take(T_EQ); else tok = '='; return;
      case '!': if (d == '=') take(T_NE); else tok = '!'; return;
      case '<':
        // "<=" followed by '>' becomes the three-way compare "<=>". Otherwise it is T_LE, with
        // only two characters consumed.
        if (d == '=') { getc(); if (peekc() == '>') take(T_CMP3); else tok = T_LE; return; }
        // "<-" always lexes as the new-slot operator, so "a<-1" is a new slot and not a comparison
        // with -1.
        if (d == '-') { take(T_NEWSLOT); return; }
        if (d == '<') { take(T_SHL); return; }
        // "</" opens an attribute table and "/>" (lexed under '/') closes it. class_expr passes
        // T_ATTR_CLOSE as the closing token to table_body.
        if (d == '/') { take(T_ATTR_OPEN); return; }
        tok = '<'; return;
      case '>':
        if (d == '=') { take(T_GE); return; }
        // ">>" is T_SHR, and one more '>' makes it the three-character T_USHR.
        if (d == '>') { getc(); if (peekc() == '>') take(T_USHR); else tok = T_SHR; return; }
        tok = '>'; return;
      case '&': if (d == '&') take(T_AND); else tok = '&'; return;
      case '|': if (d == '|') take(T_OR); else tok = '|'; return;
      case '+':
        if (d == '+') take(T_INC); else if (d == '=') take(T_PLUSEQ); else tok = '+';
        return;
      case '-':
        if (d == '-') take(T_DEC); else if (d == '=') take(T_MINUSEQ); else tok = '-';
        return;
      case '*': if (d == '=') take(T_MULEQ); else tok = '*'; return;
      case '/':
        if (d == '=') take(T_DIVEQ);
        else if (d == '>') take(T_ATTR_CLOSE);
        else tok = '/';
        return;
      case '%': if (d == '=') take(T_MODEQ); else tok = '%'; return;
      case ':': if (d == ':') take(T_DCOLON); else tok = ':'; return;
      case '.':
        // Only three dots make T_VARPARAMS. Two dots lex as two separate '.' tokens.
        if (d == '.' && peekc(1) == '.') { getc(); getc(); tok = T_VARPARAMS; return; }
        tok = '.'; return;
      case '{': case '}': case '(': case ')': case '[': case ']': case ';': case ',':
      case '?': case '^': case '~': case '@':
        tok = c; return;
      default:
        tok = c;  // a character of no token of its own: no expression or statement takes it
        return;
    }
  }

  // On entry the current character is a digit, and the whole literal is consumed here. The kind is
  // chosen in this order: hex, then float, then octal, then decimal.
  void lex_number() {
    size_t start = pos;
    if (peekc() == '0' && (peekc(1) == 'x' || peekc(1) == 'X')) {
      getc(); getc();
      uint64_t v = 0;
      int n = 0;
      while (isxdigit(peekc())) {
        int c = getc();
        v = v * 16 + (isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10));
        // Sixteen hex digits fill 64 bits, so a seventeenth digit is rejected rather than silently
        // dropping high bits.
        if (++n > 16) error("too many digits for an Hex number");
      }
      // "0x" with no digits after it is an error rather than the integer 0.
      if (n == 0) error("expected hex digits");
      tok = T_INT; ival = (SQInteger)v;
      return;
    }
    bool is_float = false;
    // A leading 0 followed by 0..7 marks octal, so "017" is 15. "08" is decimal 8, and "078" is
    // flagged octal and then rejected when the '8' is reached. A float such as "01.5" is still a
    // float, because is_float is tested first.
    bool octal = peekc() == '0' && peekc(1) >= '0' && peekc(1) <= '7';
    while (isdigit(peekc())) getc();
    // A '.' starts a fraction unless another '.' follows it. "1." alone is the float 1.0.
    if (peekc() == '.' && peekc(1) != '.') { is_float = true; getc(); while (isdigit(peekc())) getc(); }
    // After 'e', an optional sign must be followed by a digit. "1e" and "1e+" are errors, and
    // nothing is consumed before that check.
    if (peekc() == 'e' || peekc() == 'E') {
      int k = 1;
      if (peekc(1) == '+' || peekc(1) == '-') k = 2;
      if (isdigit(peekc(k))) {
        is_float = true;
        for (int i = 0; i < k; ++i) getc();
        while (isdigit(peekc())) getc();
      } else {
        error("exponent expected");
      }
    }
    std::string s(src.substr(start, pos - start));
    if (is_float) {
      tok = T_FLOAT;
      // Parsed at float precision with strtof and then stored as SQFloat.
      fval = strtof(s.c_str(), nullptr);
    } else if (octal) {
      uint64_t v = 0;
      for (char ch : s) {
        // s holds only digits here, so any 8 or 9 in an octal literal ends the compile.
        if (ch > '7') error("invalid octal number");
        v = v * 8 + (uint64_t)(ch - '0');
      }
      tok = T_INT; ival = (SQInteger)v;
    } else {
      uint64_t v = 0;
      for (char ch : s) v = v * 10 + (uint64_t)(ch - '0');  // wraps like the C conversion
      tok = T_INT; ival = (SQInteger)v;
    }
  }

  // The opening delimiter has already been consumed by the caller. The result goes in text, and
  // the caller may retag the token, as the character-constant path does.
  void lex_string(int delim, bool verbatim) {
    text.clear();
    for (;;) {
      int c = getc();
      if (c == -1) error("unfinished string");
      if (c == delim) {
        // In a verbatim string, a doubled delimiter stands for one literal delimiter and does not
        // end the string.
        if (verbatim && peekc() == delim) { getc(); text.push_back((char)c); continue; }
        break;
      }
      // Only ordinary strings reject a raw newline. Verbatim strings keep newlines and backslashes
      // unchanged.
      if (c == '\n' && !verbatim) error("newline in a constant");
      if (c == '\\' && !verbatim) {
        int e = getc();
        switch (e) {
          case 't': text.push_back('\t'); break;
          case 'a': text.push_back('\a'); break;
          case 'b': text.push_back('\b'); break;
          case 'n': text.push_back('\n'); break;
          case 'r': text.push_back('\r'); break;
          case 'v': text.push_back('\v'); break;
          case 'f': text.push_back('\f'); break;
          case '0': text.push_back('\0'); break;
          case '\\': text.push_back('\\'); break;
          case '"': text.push_back('"'); break;
          case '\'': text.push_back('\''); break;
          // Takes one or two hex digits. "\x41" gives 'A', and "\x4g" gives byte 0x04 followed by
          // 'g'.
          case 'x': {
            if (!isxdigit(peekc())) error("hexadecimal number expected");
            unsigned v = 0;
            for (int n = 0; n < 2 && isxdigit(peekc()); ++n) {
              int h = getc();
              v = v * 16 + (unsigned)(isdigit(h) ? h - '0' : tolower(h) - 'a' + 10);
            }
            text.push_back((char)v);
            break;
          }
          case 'u': case 'U': {
            int max = e == 'u' ? 4 : 8;
            if (!isxdigit(peekc())) error("hexadecimal number expected");
            uint32_t v = 0;
            for (int n = 0; n < max && isxdigit(peekc()); ++n) {
              int h = getc();
              v = v * 16 + (uint32_t)(isdigit(h) ? h - '0' : tolower(h) - 'a' + 10);
            }
            // Values beyond the last Unicode code point are replaced by U+FFFD before encoding.
            if (v > 0x10FFFF) v = 0xFFFD;
            if (v < 0x80) text.push_back((char)v);
            else if (v < 0x800) { text.push_back((char)(0xC0 | (v >> 6))); text.push_back((char)(0x80 | (v & 63))); }
            else if (v < 0x10000) {
              text.push_back((char)(0xE0 | (v >> 12))); text.push_back((char)(0x80 | ((v >> 6) & 63)));
              text.push_back((char)(0x80 | (v & 63)));
            } else {
              text.push_back((char)(0xF0 | (v >> 18))); text.push_back((char)(0x80 | ((v >> 12) & 63)));
              text.push_back((char)(0x80 | ((v >> 6) & 63))); text.push_back((char)(0x80 | (v & 63)));
            }
            break;
          }
          default: error("unrecognised escaper char");
        }
        continue;
      }
      text.push_back((char)c);
    }
    tok = T_STRING;
  }
};

// One name in scope in the function being parsed. info points back into proto->locals so
// close_block can end that local's visible range.
struct Scope {
  std::string name;
  uint32_t slot;
  size_t info;  // index in proto->locals
};

// Per-function parse state. The parent chain mirrors the lexical nesting of functions and is what
// resolve_upval walks.
struct FuncState {
  FuncProto* proto;
  FuncState* parent;
  std::vector<Scope> locals;
  std::vector<size_t> blocks;  // locals.size() at block starts
  int loop_depth = 0;          // break/continue allowed
  int switch_depth = 0;        // break allowed
  int try_depth = 0;           // try blocks open: a return there is not a tail call
};

// Recursive-descent parser. Every node, statement and prototype is owned by unit, and the tree
// links them with raw pointers, so nodes live as long as the Unit does.
struct Parser {
  VM* vm;
  Lexer lx;
  Unit* unit;
  FuncState* fs = nullptr;
  // The current depth of recursive-descent calls, counted by Nest guards.
  int nesting = 0;
  // The number of the last statement created. Locals record their visible range as a span of these
  // numbers.
  int seq = 0;
  std::string source;
  Value source_v;

  // Guards one level of recursion. When error() throws, unwinding still runs the destructor, so
  // the count stays balanced.
  struct Nest {
    Parser* p;
    explicit Nest(Parser* q) : p(q) {
      if (++p->nesting > MAX_PARSE_NESTING) p->lx.error("script nested too deeply");
    }
    ~Nest() { --p->nesting; }
  };

  // The node is stamped with the current token's position. Callers create it before calling
  // lx.next(), so the position is normally the node's first token.
  template <class T> T* mk() {
    auto n = std::make_unique<T>();
    n->line = lx.tline;
    n->col = lx.tcol;
    T* r = n.get();
    unit->exprs.push_back(std::move(n));
    return r;
  }
  // Like mk() for statements, with the addition of a sequence number one higher than any given
  // before.
  template <class T> T* mks() {
    auto n = std::make_unique<T>();
    n->line = lx.tline;
    n->col = lx.tcol;
    n->seq = ++seq;
    T* r = n.get();
    unit->stmts.push_back(std::move(n));
    return r;
  }
  // Depth is one more than the deepest non-null child. For example, children of depth 2 and 5 give
  // 6. Anything above MAX_EXPR_DEPTH is rejected.
  void set_depth(Expr* e, std::initializer_list<Expr*> kids) {
    int d = 0;
    for (Expr* k : kids)
      if (k && k->depth > d) d = k->depth;
    e->depth = d + 1;
    if (e->depth > MAX_EXPR_DEPTH) lx.error("expression too complex");
  }

  // Single-character tokens are written into one static buffer, which the next call overwrites.
  const char* tok_name(int t) {
    static char buf[8];
    if (t < 256 && t > 0) { buf[0] = (char)t; buf[1] = 0; return buf; }
    switch (t) {
      case T_EOF: return "<eof>";
      case T_IDENT: return "IDENTIFIER";
      case T_INT: return "INTEGER";
      case T_FLOAT: return "FLOAT";
      case T_STRING: return "STRING";
      default: return "operator";
    }
  }
  void expect(int t) {
    if (lx.tok != t) {
      if (t == T_IDENT) lx.error("expected 'IDENTIFIER'");
      lx.error("expected '%s'", tok_name(t));
    }
    lx.next();
  }
  std::string expect_ident() {
    if (lx.tok != T_IDENT) lx.error("expected 'IDENTIFIER'");
    std::string s = lx.text;
    lx.next();
    return s;
  }
  // A ';' is consumed. A '}', end of input or a preceding newline ends the statement without
  // consuming anything.
  void end_statement() {
    if (lx.tok == ';') { lx.next(); return; }
    if (lx.tok == '}' || lx.tok == T_EOF || lx.nl_before) return;
    lx.error("end of statement expected (; or lf)");
  }

  // ---- scopes ----
  uint32_t declare(const std::string& name) {
    // Each declaration takes a fresh slot. nslots only grows, so slots are not reused after a
    // block closes. The local becomes visible from the next statement created, and its range stays
    // open until close_block closes it.
    uint32_t slot = fs->proto->nslots++;
    LocalInfo li{name, slot, seq + 1, 0x7fffffff};
    fs->proto->locals.push_back(li);
    fs->locals.push_back(Scope{name, slot, fs->proto->locals.size() - 1});
    return slot;
  }
  void open_block() { fs->blocks.push_back(fs->locals.size()); }
  // Pops the locals declared since the matching open_block. Their range ends at the last statement
  // number issued, so calls must be paired with open_block.
  void close_block() {
    size_t n = fs->blocks.back();
    fs->blocks.pop_back();
    while (fs->locals.size() > n) {
      fs->proto->locals[fs->locals.back().info].to_seq = seq;
      fs->locals.pop_back();
    }
  }

  // Deduplicates on (parent_local, index), so a name captured several times in one function shares
  // one upvalue entry.
  static uint32_t add_upval(FuncState* s, bool parent_local, uint32_t index,
                            const std::string& name) {
    auto& u = s->proto->upvals;
    for (uint32_t i = 0; i < u.size(); ++i)
      if (u[i].parent_local == parent_local && u[i].index == index) return i;
    u.push_back(FuncProto::Upval{parent_local, index, name});
    return (uint32_t)u.size() - 1;
  }
  // Finds `name` in the functions around `s`: the index of the upval of `s`
  // that reaches it, or -1.
  static int64_t resolve_upval(FuncState* s, const std::string& name) {
    // Searches the parent's locals innermost first, so the nearest shadowing declaration wins.
    FuncState* p = s->parent;
    if (!p) return -1;
    for (size_t i = p->locals.size(); i-- > 0;) {
      if (p->locals[i].name == name) {
        uint32_t slot = p->locals[i].slot;
        // Marks the captured parent slot in boxed, growing the vector when the slot lies past its
        // end.
        if (p->proto->boxed.size() <= slot) p->proto->boxed.resize(slot + 1);
        p->proto->boxed[slot] = 1;
        return add_upval(s, true, slot, name);
      }
    }
    // For a local two functions out, the grandparent's slot is marked, the parent gets upvalue
    // (true, slot), and s gets (false, index of the parent's upvalue).
    int64_t up = resolve_upval(p, name);
    if (up < 0) return -1;
    return add_upval(s, false, (uint32_t)up, name);
  }

  // Names are tried in this order: local, upvalue, constant in vm->consts, then global. A local
  // therefore shadows a const of the same name, and a const is only seen if declared before this
  // point.
  Expr* resolve(const std::string& name) {
    for (size_t i = fs->locals.size(); i-- > 0;) {
      if (fs->locals[i].name == name) {
        auto* e = mk<LocalE>();
        e->slot = fs->locals[i].slot;
        return e;
      }
    }
    int64_t up = resolve_upval(fs, name);
    if (up >= 0) {
      auto* e = mk<OuterE>();
      e->index = (uint32_t)up;
      return e;
    }
    Value key = new_string(vm, name);
    Value cv;
    if (get(vm, vm->consts, key, cv, true)) {
      auto* e = mk<LiteralE>();
      e->v = cv;
      return e;
    }
    auto* e = mk<GlobalE>();
    e->name = key;
    return e;
  }

  LiteralE* lit(Value v) {
    auto* e = mk<LiteralE>();
    e->v = std::move(v);
    return e;
  }

  // ---- expressions ----
  Expr* comma_expr() {
    Expr* e = expr();
    if (lx.tok != ',') return e;
    auto* c = mk<CommaE>();
    c->items.push_back(e);
    while (lx.tok == ',') {
      lx.next();
      c->items.push_back(expr());
    }
    int d = 0;
    for (Expr* k : c->items) d = std::max(d, k->depth);
    c->depth = d + 1;
    return c;
  }

  // Only variable and index nodes qualify. 'this' is allowed separately, and only for plain '=' in
  // expr().
  static bool is_lvalue(Expr* e) {
    return dynamic_cast<LocalE*>(e) || dynamic_cast<OuterE*>(e) || dynamic_cast<GlobalE*>(e) ||
           dynamic_cast<IndexE*>(e);
  }

  // Assignment is right-associative because the value is parsed with expr() again. For example, a
  // = b = 1 becomes a = (b = 1). A compound operator is stored as its arithmetic character, such
  // as '+' for +=.
  Expr* expr() {
    Nest n(this);
    Expr* left = ternary();
    int op = 0;
    switch (lx.tok) {
      case '=': op = OP_ASSIGN; break;
      case T_NEWSLOT: op = OP_NEWSLOT; break;
      case T_PLUSEQ: op = '+'; break;
      case T_MINUSEQ: op = '-'; break;
      case T_MULEQ: op = '*'; break;
      case T_DIVEQ: op = '/'; break;
      case T_MODEQ: op = '%'; break;
      default: return left;
    }
    // this takes a plain assignment (it changes the running function's this)
    if (!is_lvalue(left) && !(op == OP_ASSIGN && left->kind == EK_THIS)) lx.error("can't assign expression");
    // '<-' may target only a table slot or a global, never a local or upvalue.
    if (op == OP_NEWSLOT && !(dynamic_cast<IndexE*>(left) || dynamic_cast<GlobalE*>(left)))
      lx.error("can't 'create' a local slot");
    if (auto* le = dynamic_cast<LiteralE*>(left)) (void)le;
    auto* a = mk<AssignE>();
    // The node is positioned at its target, not at the operator token.
    a->line = left->line; a->col = left->col;
    lx.next();
    a->op = op;
    a->target = left;
    a->value = expr();
    set_depth(a, {left, a->value});
    return a;
  }

  // Both branches are full expressions, so they may contain assignments, and a ? b : c ? d : e
  // nests to the right.
  Expr* ternary() {
    Expr* c = logic_or();
    if (lx.tok != '?') return c;
    auto* t = mk<TernaryE>();
    lx.next();
    t->c = c;
    t->a = expr();
    expect(':');
    t->b = expr();
    set_depth(t, {t->c, t->a, t->b});
    return t;
  }

  Expr* logic_or() {
    Expr* a = logic_and();
    while (lx.tok == T_OR) {
      auto* e = mk<OrE>();
      lx.next();
      e->a = a;
      e->b = logic_and();
      set_depth(e, {e->a, e->b});
      a = e;
    }
    return a;
  }
  // 'in' sits at the same level as '&&', and both associate left. For example, a && b in c parses
  // as (a && b) in c.
  Expr* logic_and() {
    Expr* a = bit_or();
    for (;;) {
      if (lx.tok == T_AND) {
        auto* e = mk<AndE>();
        lx.next();
        e->a = a;
        e->b = bit_or();
        set_depth(e, {e->a, e->b});
        a = e;
      } else if (lx.tok == K_IN) {
        a = binary(a, OP_IN, &Parser::bit_or);
      } else {
        return a;
      }
    }
  }
  // Consumes the operator token, then parses the right operand with sub. Called in a loop, this
  // gives left associativity: a - b - c is (a - b) - c.
  Expr* binary(Expr* a, int op, Expr* (Parser::*sub)()) {
    auto* e = mk<BinaryE>();
    lx.next();
    e->op = op;
    e->a = a;
    e->b = (this->*sub)();
    set_depth(e, {e->a, e->b});
    return e;
  }
  Expr* bit_or() {
    Expr* a = bit_xor();
    while (lx.tok == '|') a = binary(a, '|', &Parser::bit_xor);
    return a;
  }
  Expr* bit_xor() {
    Expr* a = bit_and();
    while (lx.tok == '^') a = binary(a, '^', &Parser::bit_and);
    return a;
  }
  Expr* bit_and() {
    Expr* a = equality();
    while (lx.tok == '&') a = binary(a, '&', &Parser::equality);
    return a;
  }
  Expr* equality() {
    Expr* a = relational();
    for (;;) {
      if (lx.tok == T_EQ) a = binary(a, OP_EQ, &Parser::relational);
      else if (lx.tok == T_NE) a = binary(a, OP_NE, &Parser::relational);
      else if (lx.tok == T_CMP3) a = binary(a, OP_CMP3, &Parser::relational);
      else return a;
    }
  }
  Expr* relational() {
    Expr* a = shift();
    for (;;) {
      if (lx.tok == '<') a = binary(a, OP_LT, &Parser::shift);
      else if (lx.tok == T_LE) a = binary(a, OP_LE, &Parser::shift);
      else if (lx.tok == '>') a = binary(a, OP_GT, &Parser::shift);
      else if (lx.tok == T_GE) a = binary(a, OP_GE, &Parser::shift);
      else if (lx.tok == K_INSTANCEOF) a = binary(a, OP_INSTANCEOF, &Parser::shift);
      else return a;
    }
  }
  Expr* shift() {
    Expr* a = additive();
    for (;;) {
      if (lx.tok == T_SHL) a = binary(a, OP_SHL, &Parser::additive);
      else if (lx.tok == T_SHR) a = binary(a, OP_SHR, &Parser::additive);
      else if (lx.tok == T_USHR) a = binary(a, OP_USHR, &Parser::additive);
      else return a;
    }
  }
  Expr* additive() {
    Expr* a = multiplicative();
    while (lx.tok == '+' || lx.tok == '-') a = binary(a, lx.tok, &Parser::multiplicative);
    return a;
  }
  Expr* multiplicative() {
    Expr* a = unary();
    while (lx.tok == '*' || lx.tok == '/' || lx.tok == '%') a = binary(a, lx.tok, &Parser::unary);
    return a;
  }

  // Prefix operators recurse into unary(), so "- - x" nests. Nest bounds how deep that recursion
  // can go.
  Expr* unary() {
    Nest n(this);
    int op = 0;
    switch (lx.tok) {
      case '-': op = OP_NEG; break;
      case '!': op = OP_NOT; break;
      case '~': op = OP_BNOT; break;
      case K_TYPEOF: op = OP_TYPEOF; break;
      case K_CLONE: op = OP_CLONE; break;
      case K_RESUME: op = OP_RESUME; break;
      case T_INC: case T_DEC: {
        int delta = lx.tok == T_INC ? 1 : -1;
        auto* e = mk<IncDecE>();
        lx.next();
        e->prefix = true;
        e->delta = delta;
        e->target = unary();
        // A parenthesized target is rejected here, so "++(a)" is an error.
        if (!is_lvalue(e->target) || e->target->parenthesized) lx.error("can't '++' or '--' an expression");
        set_depth(e, {e->target});
        return e;
      }
      case K_DELETE: {
        auto* e = mk<DeleteE>();
        lx.next();
        e->target = unary();
        // Only table slots and globals can be deleted. Locals and upvalues get a dedicated
        // message.
        if (dynamic_cast<LocalE*>(e->target) || dynamic_cast<OuterE*>(e->target))
          lx.error("cannot delete an (outer) local");
        if (!(dynamic_cast<IndexE*>(e->target) || dynamic_cast<GlobalE*>(e->target)))
          lx.error("can't delete an expression");
        set_depth(e, {e->target});
        return e;
      }
      default: return postfix();
    }
    auto* e = mk<UnaryE>();
    lx.next();
    e->op = op;
    e->e = unary();
    // fold negative number literals
    if (op == OP_NEG) {
      if (auto* l = dynamic_cast<LiteralE*>(e->e)) {
        // Negating through unsigned arithmetic wraps instead of overflowing, so the most negative
        // integer negates to itself.
        if (l->v.t == OT_INTEGER) { l->v.i = (SQInteger)(0 - (uint64_t)l->v.i); return l; }
        if (l->v.t == OT_FLOAT) { l->v.f = -l->v.f; return l; }
      }
    }
    set_depth(e, {e->e});
    return e;
  }

  // '.' may continue on a new line. '[', '(' and '++'/'--' after a newline are left for the next
  // statement, so "a\n[1,2]" is two statements.
  Expr* postfix() {
    Expr* e = primary();
    for (;;) {
      if (lx.tok == '.') {
        auto* ix = mk<IndexE>();
        lx.next();
        // Moved to the member name so that errors about the member point at it.
        ix->line = lx.tline;  // the member name
        ix->col = lx.tcol;
        ix->obj = e;
        ix->key = lit(new_string(vm, expect_ident()));
        set_depth(ix, {e});
        e = ix;
      } else if (lx.tok == '[' && !lx.nl_before) {
        auto* ix = mk<IndexE>();
        lx.next();
        ix->obj = e;
        ix->key = expr();
        expect(']');
        set_depth(ix, {e, ix->key});
        e = ix;
      } else if (lx.tok == '(' && !lx.nl_before) {
        auto* c = mk<CallE>();
        // The call is positioned at its callee, not at '('.
        c->line = e->line;
        c->col = e->col;
        lx.next();
        c->callee = e;
        int d = e->depth;
        while (lx.tok != ')') {
          c->args.push_back(expr());
          d = std::max(d, c->args.back()->depth);
          if (lx.tok == ',') {
            lx.next();
            // A trailing comma before ')' is rejected.
            if (lx.tok == ')') lx.error("expression expected, found ')'");
          }
        }
        lx.next();
        c->depth = d + 1;
        if (c->depth > MAX_EXPR_DEPTH) lx.error("expression too complex");
        e = c;
        // A '{' on the same line right after a call begins an initializer block applied to the
        // call's result.
        if (lx.tok == '{' && !lx.nl_before) e = call_initializer(c);
      } else if ((lx.tok == T_INC || lx.tok == T_DEC) && !lx.nl_before) {
        if (!is_lvalue(e)) lx.error("can't '++' or '--' an expression");
        auto* id = mk<IncDecE>();
        id->prefix = false;
        id->delta = lx.tok == T_INC ? 1 : -1;
        lx.next();
        id->target = e;
        set_depth(id, {e});
        // Returns at once, so nothing chains after a postfix ++ or --.
        return id;
      } else {
        return e;
      }
    }
  }

  Expr* primary() {
    switch (lx.tok) {
      case T_INT: { auto* e = lit(Value::integer(lx.ival)); lx.next(); return e; }
      case T_FLOAT: { auto* e = lit(Value::number(lx.fval)); lx.next(); return e; }
      case T_STRING: { auto* e = lit(new_string(vm, lx.text)); lx.next(); return e; }
      case K_NULL: { auto* e = lit(Value()); lx.next(); return e; }
      case K_TRUE: { auto* e = lit(Value::boolean(true)); lx.next(); return e; }
      case K_FALSE: { auto* e = lit(Value::boolean(false)); lx.next(); return e; }
      // The line of the __LINE__ token itself.
      case K_LINE: { auto* e = lit(Value::integer(lx.tline)); lx.next(); return e; }
      case K_FILE: { auto* e = lit(source_v); lx.next(); return e; }
      case T_IDENT: {
        std::string name = lx.text;
        int l = lx.tline, c = lx.tcol;
        lx.next();
        Expr* e = resolve(name);
        e->line = l; e->col = c;
        // Tables in vm->consts come from enum declarations. A reference to one must name a member,
        // which becomes a literal now. With enum E {A, B = 5, C}, E.C folds to 1.
        if (auto* k = dynamic_cast<LiteralE*>(e); k && k->v.t == OT_TABLE) {
          // An enumeration: its members are constants, resolved here.
          if (lx.tok != '.') lx.error("expected '.'");
          lx.next();
          std::string member = expect_ident();
          Value v;
          if (!get(vm, k->v, new_string(vm, member), v, true))
            lx.error("invalid constant [%s.%s]", name.c_str(), member.c_str());
          auto* m = lit(v);
          m->line = l; m->col = c;
          return m;
        }
        return e;
      }
      case K_THIS: { auto* e = mk<ThisE>(); lx.next(); return e; }
      case K_BASE: { auto* e = mk<BaseE>(); lx.next(); return e; }
      // "::name" indexes the root table directly and skips local, upvalue and const lookup.
      case T_DCOLON: {
        auto* ix = mk<IndexE>();
        lx.next();
        ix->obj = mk<RootE>();
        ix->key = lit(new_string(vm, expect_ident()));
        return ix;
      }
      case '(': {
        lx.next();
        Expr* e = comma_expr();
        expect(')');
        // Callers use this flag: a parenthesized call is not a tail call, and "++(x)" is rejected.
        e->parenthesized = true;
        return e;
      }
      case '[': {
        auto* a = mk<ArrayE>();
        lx.next();
        int d = 0;
        while (lx.tok != ']') {
          a->items.push_back(expr());
          d = std::max(d, a->items.back()->depth);
          // A trailing comma is accepted, so [1,2,] has two items.
          if (lx.tok == ',') lx.next();
        }
        lx.next();
        a->depth = d + 1;
        return a;
      }
      case '{': {
        lx.next();
        return table_body('}');
      }
      case K_FUNCTION: {
        lx.next();
        // A function expression is named "unknown" and marked anonymous.
        return function_expr("unknown", false, true);
      }
      case '@': {
        lx.next();
        // The '@' form is a lambda whose body is a single expression, returned.
        return function_expr("unknown", true, true);
      }
      case K_CLASS: {
        lx.next();
        return class_expr();
      }
      case '-':
      case '!':
        return unary();
      case K_RAWCALL: {
        // rawcall(f, env, args...): a call that never asks a _call metamethod
        auto* e = lit(make_rawcall(vm));
        lx.next();
        if (lx.tok != '(') lx.error("expected '('");
        return e;
      }
      default:
        lx.error("expression expected");
    }
  }

  // f(args) { key = value, [expr] = value ... }: entries separated by
  // commas or new lines.
  Expr* call_initializer(Expr* call) {
    // Positioned at the call so that errors and line events attribute the initializer to it.
    auto* in = mk<InitE>();
    in->line = call->line;
    in->col = call->col;
    in->obj = call;
    lx.next();  // '{'
    int d = call->depth;
    while (lx.tok != '}') {
      Expr* key;
      if (lx.tok == '[') {
        lx.next();
        key = expr();
        expect(']');
      } else {
        key = lit(new_string(vm, expect_ident()));
      }
      expect('=');
      Expr* val = expr();
      in->keys.push_back(key);
      in->vals.push_back(val);
      d = std::max(d, std::max(key->depth, val->depth));
      if (lx.tok == ',') lx.next();
      else if (lx.tok != '}' && !lx.nl_before) lx.error("expected '}'");
    }
    lx.next();
    in->depth = d + 1;
    return in;
  }

  // Serves both "{...}" tables and "</ ... />" attribute lists, selected by close. The key forms
  // are: function name(...), [expr] = v, "string": v, and ident = v.
  Expr* table_body(int close) {
    auto* t = mk<TableE>();
    int d = 0;
    while (lx.tok != close) {
      Expr* key;
      Expr* val;
      if (lx.tok == K_FUNCTION) {
        lx.next();
        std::string name = expect_ident();
        key = lit(new_string(vm, name));
        val = function_expr(name, false);
      } else if (lx.tok == '[') {
        lx.next();
        key = expr();
        expect(']');
        expect('=');
        val = expr();
      } else if (lx.tok == T_STRING) {
        key = lit(new_string(vm, lx.text));
        lx.next();
        expect(':');
        val = expr();
      } else {
        key = lit(new_string(vm, expect_ident()));
        expect('=');
        val = expr();
      }
      t->keys.push_back(key);
      t->vals.push_back(val);
      d = std::max(d, std::max(key->depth, val->depth));
      if (lx.tok == ',') lx.next();
    }
    lx.next();
    t->depth = d + 1;
    return t;
  }

  // Parses the optional extends expression, then optional class attributes, then members until
  // '}'. A member's own attributes come before 'static'.
  Expr* class_expr() {
    Nest n(this);
    auto* c = mk<ClassE>();
    if (lx.tok == K_EXTENDS) {
      lx.next();
      c->base = expr();
    }
    if (lx.tok == T_ATTR_OPEN) {
      lx.next();
      c->attrs = table_body(T_ATTR_CLOSE);
    }
    expect('{');
    while (lx.tok != '}') {
      ClassE::Member m{nullptr, nullptr, false, nullptr};
      if (lx.tok == T_ATTR_OPEN) {
        lx.next();
        m.attrs = table_body(T_ATTR_CLOSE);
      }
      if (lx.tok == K_STATIC) {
        m.is_static = true;
        lx.next();
      }
      if (lx.tok == K_FUNCTION) {
        lx.next();
        std::string name = expect_ident();
        m.key = lit(new_string(vm, name));
        m.val = function_expr(name, false);
      } else if (lx.tok == T_IDENT && lx.text == "constructor") {
        lx.next();
        m.key = lit(vm->s_constructor);
        m.val = function_expr("constructor", false);
      } else if (lx.tok == '[') {
        lx.next();
        m.key = expr();
        expect(']');
        expect('=');
        m.val = expr();
      } else {
        m.key = lit(new_string(vm, expect_ident()));
        expect('=');
        m.val = expr();
      }
      c->members.push_back(m);
      // A ';' after a member is optional.
      if (lx.tok == ';') lx.next();
    }
    lx.next();
    return c;
  }

  // Creates a prototype owned by unit and parses the body with a new FuncState whose parent is the
  // current one, so outer locals resolve as upvalues. Parameters take the first slots in order.
  // Once one has a default, every later parameter needs one.
  Expr* function_expr(const std::string& name, bool lambda, bool anonymous = false) {
    Nest n(this);
    auto* fe = mk<FuncE>();
    fe->unit = unit;
    auto proto = std::make_unique<FuncProto>();
    FuncProto* p = proto.get();
    unit->protos.push_back(std::move(proto));
    p->name = name;
    p->anonymous = anonymous;
    p->source = source_v;
    p->line = lx.tline;
    p->line_events = vm->debug_info;
    fe->proto = p;
    // The [env] part is parsed before the new FuncState is installed, so it resolves names in the
    // enclosing function.
    if (lx.tok == '[') {  // function[env]: bound to env when created
      lx.next();
      fe->env = expr();
      expect(']');
    }
    // Loop, switch and try depths start at zero, so a 'break' inside a nested function does not
    // see the enclosing loop.
    FuncState st{p, fs, {}, {}, 0, 0};
    FuncState* saved = fs;
    fs = &st;
    open_block();
    expect('(');
    bool defaults = false;
    while (lx.tok != ')') {
      if (lx.tok == T_VARPARAMS) {
        lx.next();
        p->varargs = true;
        if (lx.tok != ')') lx.error("expected ')'");
        if (defaults) lx.error("function with default parameters cannot have variable number of parameters");
        break;
      }
      std::string pname = expect_ident();
      declare(pname);
      // Visible from the start of the function, before any statement number.
      p->locals.back().from_seq = 0;
      ++p->nparams;
      if (lx.tok == '=') {
        lx.next();
        fs = saved;  // defaults are evaluated where the function is created
        p->defaults.push_back(expr());
        fs = &st;
        defaults = true;
      } else if (defaults) {
        lx.error("expected '='");
      }
      if (lx.tok == ',') lx.next();
      else if (lx.tok != ')') lx.error("expected ')'");
    }
    lx.next();
    if (p->varargs) {
      // vargv is declared after all parameters, so it takes the slot following them.
      p->vargv_slot = declare("vargv");
      p->locals.back().from_seq = 0;
    }
    if (lambda) {
      auto* r = mks<ReturnS>();
      r->e = expr();
      auto* b = mks<BlockS>();
      b->body.push_back(r);
      p->body = b;
    } else {
      p->body = statement();
    }
    close_block();
    // Gives every slot an entry in boxed, including those never captured.
    p->boxed.resize(p->nslots);
    fs = saved;
    return fe;
  }

  // ---- statements ----
  Stmt* statement() {
    // Every statement form goes through here. The Nest guard bounds nesting through blocks as well
    // as through expressions.
    Nest n(this);
    switch (lx.tok) {
      case '{': {
        auto* b = mks<BlockS>();
        lx.next();
        open_block();
        while (lx.tok != '}') b->body.push_back(statement());
        lx.next();
        close_block();
        return b;
      }
      // A lone ';' becomes an empty block.
      case ';': { auto* b = mks<BlockS>(); lx.next(); return b; }
      case K_LOCAL: return local_stmt();
      case K_IF: {
        auto* s = mks<IfS>();
        lx.next();
        expect('(');
        s->c = comma_expr();
        expect(')');
        // Each branch gets its own block, so a local declared in an unbraced branch ends with that
        // branch.
        s->a = scoped_statement();
        if (lx.tok == K_ELSE) {
          lx.next();
          s->b = scoped_statement();
        }
        return s;
      }
      case K_WHILE: {
        auto* s = mks<WhileS>();
        lx.next();
        expect('(');
        s->c = comma_expr();
        expect(')');
        s->body = loop_body();
        return s;
      }
      case K_DO: {
        auto* s = mks<DoS>();
        lx.next();
        const bool braced = lx.tok == '{';
        s->body = loop_body();
        // The ';' ending a body without braces is not skipped before 'while'.
        if (lx.tok != K_WHILE || (!braced && lx.prev_tok == ';')) lx.error("expected 'while'");
        lx.next();
        expect('(');
        s->c = comma_expr();
        expect(')');
        return s;
      }
      case K_FOR: {
        auto* s = mks<ForS>();
        lx.next();
        expect('(');
        // The block encloses the whole loop, so a local declared in the init part is visible in
        // the condition, the increment and the body.
        open_block();
        if (lx.tok == K_LOCAL) s->init = local_stmt_inner();
        else if (lx.tok != ';') {
          auto* es = mks<ExprS>();
          es->e = comma_expr();
          s->init = es;
        }
        // local_stmt_inner() does not end the statement, so the ';' is required here.
        expect(';');
        if (lx.tok != ';') s->c = comma_expr();
        expect(';');
        if (lx.tok != ')') s->inc = comma_expr();
        expect(')');
        s->body = loop_body();
        close_block();
        return s;
      }
      case K_FOREACH: {
        auto* s = mks<ForeachS>();
        lx.next();
        expect('(');
        std::string a = expect_ident(), b;
        if (lx.tok == ',') {
          lx.next();
          b = expect_ident();
        }
        if (lx.tok != K_IN) lx.error("expected 'in'");
        lx.next();
        // Parsed before the loop variables are declared, so it cannot see them.
        s->e = comma_expr();
        expect(')');
        open_block();
        // With one name it receives the value; with two, the first receives the key and the second
        // the value.
        if (!b.empty()) {
          s->kslot = declare(a);
          s->vslot = declare(b);
        } else {
          s->vslot = declare(a);
        }
        s->body = loop_body();
        close_block();
        return s;
      }
      case K_SWITCH: {
        auto* s = mks<SwitchS>();
        lx.next();
        expect('(');
        s->e = comma_expr();
        expect(')');
        expect('{');
        ++fs->switch_depth;
        bool had_default = false;
        while (lx.tok != '}') {
          SwitchS::Case c{nullptr, {}};
          if (lx.tok == K_CASE) {
            // Nothing may follow 'default' except the closing '}'.
            if (had_default) lx.error("expected '}'");
            lx.next();
            c.e = expr();
          } else if (lx.tok == K_DEFAULT) {
            if (had_default) lx.error("expected '}'");
            had_default = true;
            lx.next();
          } else {
            lx.error("expected 'case' or 'default'");
          }
          expect(':');
          open_block();
          // A case may have an empty body, which passes straight to the next label.
          while (lx.tok != K_CASE && lx.tok != K_DEFAULT && lx.tok != '}') {
            // Gives a clear missing-brace error at end of input instead of a failure from
            // statement().
            if (lx.tok == T_EOF) lx.error("expected '}'");
            c.body.push_back(statement());
          }
          close_block();
          s->cases.push_back(std::move(c));
        }
        lx.next();
        --fs->switch_depth;
        return s;
      }
      case K_BREAK: {
        // Allowed inside a loop or a switch of the current function.
        if (fs->loop_depth == 0 && fs->switch_depth == 0) lx.error("'break' has to be in a loop block");
        auto* s = mks<BreakS>();
        lx.next();
        end_statement();
        return s;
      }
      case K_CONTINUE: {
        if (fs->loop_depth == 0) lx.error("'continue' has to be in a loop block");
        auto* s = mks<ContinueS>();
        lx.next();
        end_statement();
        return s;
      }
      case K_RETURN: {
        auto* s = mks<ReturnS>();
        lx.next();
        // A return followed by ';', '}', end of input or a newline has no value. "return\nx"
        // returns nothing, and x is a separate statement.
        if (lx.tok != ';' && lx.tok != '}' && lx.tok != T_EOF && !lx.nl_before) s->e = comma_expr();
        // Only an unparenthesized call outside every try block of this function qualifies. "return
        // f(x)" is a tail call; "return (f(x))", "return f(x) + 1" and "return a, f(x)" are not.
        s->tail = s->e && dynamic_cast<CallE*>(s->e) && !s->e->parenthesized && fs->try_depth == 0;
        end_statement();
        return s;
      }
      case K_YIELD: {
        auto* s = mks<YieldS>();
        lx.next();
        // A single yield anywhere in the body marks the whole function as a generator.
        fs->proto->generator = true;
        if (lx.tok != ';' && lx.tok != '}' && lx.tok != T_EOF && !lx.nl_before) s->e = comma_expr();
        end_statement();
        return s;
      }
      // "function A::B::f()" becomes this.A.B.f <- function. Each name before '::' indexes the
      // previous one, starting from this. The body ends the statement, so end_statement is not
      // called.
      case K_FUNCTION: {
        auto* s = mks<ExprS>();
        lx.next();
        int l = lx.tline, c = lx.tcol;
        std::string name = expect_ident();
        Expr* target = mk<ThisE>();
        Value key = new_string(vm, name);
        while (lx.tok == T_DCOLON) {
          lx.next();
          auto* ix = mk<IndexE>();
          ix->obj = target;
          ix->key = lit(key);
          target = ix;
          name = expect_ident();
          key = new_string(vm, name);
        }
        auto* a = mk<AssignE>();
        a->line = l; a->col = c;
        a->op = OP_NEWSLOT;
        auto* ix = mk<IndexE>();
        ix->obj = target;
        ix->key = lit(key);
        a->target = ix;
        a->value = function_expr(name, false);
        s->e = a;
        return s;
      }
      // Same as the function form, but with '.' separators: "class A.B {}" becomes this.A.B <-
      // class.
      case K_CLASS: {
        auto* s = mks<ExprS>();
        lx.next();
        int l = lx.tline, c = lx.tcol;
        Expr* target = mk<ThisE>();
        Value key = new_string(vm, expect_ident());
        while (lx.tok == '.') {
          lx.next();
          auto* ix = mk<IndexE>();
          ix->obj = target;
          ix->key = lit(key);
          target = ix;
          key = new_string(vm, expect_ident());
        }
        auto* a = mk<AssignE>();
        a->line = l; a->col = c;
        a->op = OP_NEWSLOT;
        auto* ix = mk<IndexE>();
        ix->obj = target;
        ix->key = lit(key);
        a->target = ix;
        a->value = class_expr();
        s->e = a;
        return s;
      }
      case K_TRY: {
        auto* s = mks<TryS>();
        lx.next();
        // Counts only the protected body. A return in the catch handler can still be a tail call.
        ++fs->try_depth;
        s->body = scoped_statement();
        --fs->try_depth;
        if (lx.tok != K_CATCH) lx.error("expected 'catch'");
        lx.next();
        expect('(');
        // This block holds the catch variable for the duration of the handler.
        open_block();
        s->slot = declare(expect_ident());
        expect(')');
        s->handler = statement();
        close_block();
        return s;
      }
      case K_THROW: {
        auto* s = mks<ThrowS>();
        lx.next();
        s->e = comma_expr();
        end_statement();
        return s;
      }
      // The value is stored in vm->consts while parsing, regardless of block scope. It applies to
      // identifiers parsed after this point, and the statement itself compiles to an empty block.
      case K_CONST: {
        lx.next();
        std::string name = expect_ident();
        expect('=');
        Value v = const_value();
        set(vm, vm->consts, new_string(vm, name), v, true);
        end_statement();
        return mks<BlockS>();
      }
      // Built into a table of constants during parsing. Members without a value count up from 0,
      // independently of explicit values.
      case K_ENUM: {
        lx.next();
        std::string name = expect_ident();
        expect('{');
        Value t = new_table(vm);
        SQInteger next = 0;
        while (lx.tok != '}') {
          std::string k = expect_ident();
          Value v;
          if (lx.tok == '=') {
            lx.next();
            v = const_value();
          } else {
            v = Value::integer(next++);  // counts the members without a value only
          }
          set(vm, t, new_string(vm, k), v, true);
          if (lx.tok == ',') lx.next();
        }
        lx.next();
        set(vm, vm->consts, new_string(vm, name), t, true);
        return mks<BlockS>();
      }
      default: {
        auto* s = mks<ExprS>();
        s->e = comma_expr();
        end_statement();
        return s;
      }
    }
  }

  // Accepts only a literal scalar: a number with an optional leading '-', a string, true or false.
  // A minus sign before a string or boolean is an error.
  Value const_value() {
    bool neg = false;
    if (lx.tok == '-') { neg = true; lx.next(); }
    Value v;
    switch (lx.tok) {
      // Negated through unsigned arithmetic, as in unary(), so no signed overflow occurs.
      case T_INT: v = Value::integer(neg ? (SQInteger)(0 - (uint64_t)lx.ival) : lx.ival); break;
      case T_FLOAT: v = Value::number(neg ? -lx.fval : lx.fval); break;
      case T_STRING: if (neg) lx.error("scalar expected : integer, float"); v = new_string(vm, lx.text); break;
      case K_TRUE: case K_FALSE:
        if (neg) lx.error("scalar expected : integer, float");
        v = Value::boolean(lx.tok == K_TRUE);
        break;
      default: lx.error("scalar expected : integer, float, or string");
    }
    lx.next();
    return v;
  }

  Stmt* scoped_statement() {
    open_block();
    Stmt* s = statement();
    close_block();
    return s;
  }
  // Raises loop_depth for 'continue' and 'break', and hides any enclosing switch from the body for
  // as long as it is parsed.
  Stmt* loop_body() {
    ++fs->loop_depth;
    int saved_switch = fs->switch_depth;
    fs->switch_depth = 0;
    Stmt* s = scoped_statement();
    fs->switch_depth = saved_switch;
    --fs->loop_depth;
    return s;
  }

  // Set by local_stmt_inner when it parses the "local function" form. local_stmt reads it to
  // decide whether to call end_statement.
  bool local_function_form = false;
  Stmt* local_stmt() {
    local_function_form = false;
    Stmt* s = local_stmt_inner();
    if (!local_function_form) end_statement();  // a function body ends the statement
    return s;
  }
  // Consumes 'local' itself. It does not end the statement, so the for-loop can follow it with its
  // ';'.
  Stmt* local_stmt_inner() {
    lx.next();  // 'local'
    if (lx.tok == K_FUNCTION) {
      lx.next();
      local_function_form = true;
      std::string name = expect_ident();
      auto* s = mks<LocalS>();
      // The name is declared after the body: inside it, the name is not the
      // local being defined.
      Expr* fn = function_expr(name, false);
      // Because the body is parsed first, a call to the same name inside the body resolves to an
      // outer or global name.
      s->slots.push_back(declare(name));
      s->inits.push_back(fn);
      return s;
    }
    auto* s = mks<LocalS>();
    std::vector<std::string> names;
    for (;;) {
      // Each name is declared after its initializer is parsed. In "local a = a" the right side is
      // the outer a, while in "local a = 1, b = a" the second a is the new one.
      std::string name = expect_ident();
      Expr* init = nullptr;
      if (lx.tok == '=') {
        lx.next();
        init = expr();
      }
      s->slots.push_back(declare(name));
      s->inits.push_back(init);
      if (lx.tok != ',') break;
      lx.next();
    }
    return s;
  }

  // Reads the first token, then parses statements to end of input as the body of a varargs
  // function named "main". The result is a closure over that prototype, with root set to vm->root.
  void run(std::string_view src, Value& out) {
    lx.src = src;
    lx.next();
    auto proto = std::make_unique<FuncProto>();
    FuncProto* p = proto.get();
    unit->protos.push_back(std::move(proto));
    p->name = "main";
    p->line = 1;
    p->source = source_v;
    p->line_events = vm->debug_info;
    p->varargs = true;
    FuncState st{p, nullptr, {}, {}, 0, 0};
    fs = &st;
    open_block();
    // The only local of main that exists before any statement, in slot 0 and visible from the
    // start.
    p->vargv_slot = declare("vargv");
    p->locals.back().from_seq = 0;
    auto* b = mks<BlockS>();
    while (lx.tok != T_EOF) b->body.push_back(statement());
    close_block();
    p->body = b;
    p->boxed.resize(p->nslots);
    fs = nullptr;
    Value u(unit);
    out = Value(new Closure(vm, p, unit, nullptr));
    out.as<Closure>()->root = vm->root;
  }
};

}  // namespace

// Returns true and sets out on success, and leaves err untouched in that case. On failure it
// returns false with err filled in. holder keeps the Unit referenced during parsing, and the
// source text is copied into it.
bool compile(VM* vm, std::string_view src, const std::string& source_name, Value& out,
             CompileError& err) {
  Parser p;
  p.vm = vm;
  // Must be set before run(), because any lexer error writes through this pointer.
  p.lx.err = &err;
  p.source = source_name;
  p.source_v = new_string(vm, source_name);
  Value holder(new Unit(vm));
  p.unit = holder.as<Unit>();
  p.unit->source_text.assign(src.data(), src.size());
  try {
    p.run(src, out);
    return true;
  } catch (const Fail&) {
    return false;
  } catch (const ScriptError& e) {
    err.message = "error while compiling";
    err.line = p.lx.tline;
    err.col = p.lx.tcol;
    return false;
  }
}

}  // namespace sq
