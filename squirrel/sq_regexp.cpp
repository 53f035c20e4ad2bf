// The string library's regular expressions: the `regexp` class with match,
// search, capture and subexpcount. A small backtracking matcher over a parsed
// pattern; its work and recursion are bounded so that a hostile pattern is an
// error, never a hang or a stack overflow.
#include "squirrel/sq_vm.h"

#include <bitset>
#include <cstring>

namespace sq {

namespace {

constexpr int MAX_REGEXP_STEPS = 2000000;
constexpr int MAX_REGEXP_NESTING = 100;
constexpr int REPEAT_UNBOUNDED = -1;

struct Node;
using Seq = std::vector<Node>;

struct Node {
  enum Kind { CHAR, ANY, SET, BOL, EOL, WORDB, NWORDB, GROUP } kind;
  unsigned char c = 0;
  std::bitset<256> set;
  std::vector<Seq> alts;  // GROUP
  int capture = -1;       // GROUP: capture index or -1
  int min = 1, max = 1;   // repetition
};

struct Pattern {
  Seq top;
  int ncaptures = 1;  // capture 0 is the whole match
};

struct Parser {
  const std::string& p;
  size_t i = 0;
  int depth = 0;
  Pattern& out;
  VM* vm;
  [[noreturn]] void fail(const char* msg) { raise_msg(vm, "%s", msg); }

  bool class_escape(char e, std::bitset<256>& s) {
    auto add_if = [&](int (*pred)(int), bool neg) {
      for (int ch = 0; ch < 256; ++ch)
        if ((pred(ch) != 0) != neg) s.set((size_t)ch);
    };
    switch (e) {
      case 'w': add_if([](int ch) { return isalnum(ch) || ch == '_' ? 1 : 0; }, false); return true;
      case 'W': add_if([](int ch) { return isalnum(ch) || ch == '_' ? 1 : 0; }, true); return true;
      case 's': add_if(isspace, false); return true;
      case 'S': add_if(isspace, true); return true;
      case 'd': add_if(isdigit, false); return true;
      case 'D': add_if(isdigit, true); return true;
      case 'x': add_if(isxdigit, false); return true;
      case 'X': add_if(isxdigit, true); return true;
      case 'c': add_if(iscntrl, false); return true;
      case 'C': add_if(iscntrl, true); return true;
      case 'p': add_if(ispunct, false); return true;
      case 'P': add_if(ispunct, true); return true;
      case 'l': add_if(islower, false); return true;
      case 'u': add_if(isupper, false); return true;
      case 'a': add_if(isalpha, false); return true;
      case 'A': add_if(isalpha, true); return true;
      default: return false;
    }
  }
  static unsigned char plain_escape(char e) {
    switch (e) {
      case 't': return '\t';
      case 'n': return '\n';
      case 'r': return '\r';
      case 'f': return '\f';
      case 'v': return '\v';
      default: return (unsigned char)e;
    }
  }

  void alternation(std::vector<Seq>& alts) {
    if (++depth > MAX_REGEXP_NESTING) fail("regexp nested too deeply");
    alts.emplace_back();
    while (i < p.size() && p[i] != ')') {
      if (p[i] == '|') {
        ++i;
        alts.emplace_back();
        continue;
      }
      atom(alts.back());
    }
    --depth;
  }

  void atom(Seq& seq) {
    Node n;
    char c = p[i++];
    switch (c) {
      case '.': n.kind = Node::ANY; break;
      case '^': n.kind = Node::BOL; break;
      case '$': n.kind = Node::EOL; break;
      case '(': {
        n.kind = Node::GROUP;
        if (p.compare(i, 2, "?:") == 0) i += 2;
        else n.capture = out.ncaptures++;
        // a group holds something, and only (?: may follow its parenthesis
        if (i >= p.size() || p[i] == ')' || p[i] == '?') fail("expected paren");
        alternation(n.alts);
        if (i >= p.size() || p[i] != ')') fail("expected paren");
        ++i;
        break;
      }
      case '[': {
        n.kind = Node::SET;
        bool neg = false;
        if (i < p.size() && p[i] == '^') { neg = true; ++i; }
        if (i < p.size() && p[i] == ']') fail("empty class");
        while (i < p.size() && p[i] != ']') {
          unsigned char a = (unsigned char)p[i++];
          if (a == '\\') {
            if (i >= p.size()) fail("letter expected");
            char e = p[i++];
            if (class_escape(e, n.set)) continue;
            a = plain_escape(e);
          }
          if (i < p.size() && p[i] == '-') {
            // a range needs its upper end: a dash before ']' is refused
            if (i + 1 >= p.size() || p[i + 1] == ']') fail("invalid range");
            unsigned char b = (unsigned char)p[i + 1];
            i += 2;
            if (b == '\\') {
              if (i >= p.size()) fail("letter expected");
              b = plain_escape(p[i++]);
            }
            if (b < a) fail("invalid range");
            for (unsigned x = a; x <= b; ++x) n.set.set(x);
          } else {
            n.set.set(a);
          }
        }
        if (i >= p.size()) fail("letter expected");
        ++i;
        if (neg) n.set.flip();
        break;
      }
      case '\\': {
        if (i >= p.size()) fail("letter expected for argument of escape sequence");
        char e = p[i++];
        if (e == 'b') { n.kind = Node::WORDB; break; }
        if (e == 'B') { n.kind = Node::NWORDB; break; }
        if (class_escape(e, n.set)) { n.kind = Node::SET; break; }
        n.kind = Node::CHAR;
        n.c = plain_escape(e);
        break;
      }
      case '*': case '+': case '?': case '{':
        if (!seq.empty()) fail("unexpected character");  // a quantifier after a quantifier
        n.kind = Node::CHAR;  // at the start of a pattern it stands for itself
        n.c = (unsigned char)c;
        break;
      case ')':
        fail("unexpected character");
      default:
        n.kind = Node::CHAR;
        n.c = (unsigned char)c;
    }
    // repetition
    if (i < p.size()) {
      char r = p[i];
      if (r == '*') { n.min = 0; n.max = REPEAT_UNBOUNDED; ++i; }
      else if (r == '+') { n.min = 1; n.max = REPEAT_UNBOUNDED; ++i; }
      else if (r == '?') { n.min = 0; n.max = 1; ++i; }
      else if (r == '{') {
        ++i;
        auto number = [&]() {
          if (i >= p.size() || !isdigit((unsigned char)p[i])) fail("number expected");
          int v = 0;
          while (i < p.size() && isdigit((unsigned char)p[i])) {
            v = v * 10 + (p[i++] - '0');
            if (v > 10000) fail("repetition count too big");
          }
          return v;
        };
        n.min = number();
        n.max = n.min;
        if (i < p.size() && p[i] == ',') {
          ++i;
          n.max = (i < p.size() && p[i] == '}') ? REPEAT_UNBOUNDED : number();
        }
        if (i >= p.size() || p[i] != '}') fail(", or } expected");
        ++i;
        if (n.max != REPEAT_UNBOUNDED && n.max < n.min) n.max = n.min;  // {n,m} with m < n is {n}
      }
      if (n.min != 1 || n.max != 1) {
        if (n.kind == Node::BOL || n.kind == Node::EOL || n.kind == Node::WORDB || n.kind == Node::NWORDB)
          fail("unexpected character");
        if (i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?' || p[i] == '{')) fail("unexpected character");
      }
    }
    seq.push_back(std::move(n));
  }
};

void compile_pattern(VM* vm, const std::string& src, Pattern& out) {
  Parser ps{src, 0, 0, out, vm};
  std::vector<Seq> alts;
  ps.alternation(alts);
  if (ps.i < src.size()) ps.fail("unexpected character");
  Node g;
  g.kind = Node::GROUP;
  g.alts = std::move(alts);
  g.capture = 0;
  out.top.push_back(std::move(g));
}

// ---- matcher ----

struct Cont {
  enum Kind { SEQ, REPEAT, CLOSE } kind;
  const Seq* seq = nullptr;  // SEQ: continue seq at idx
  size_t idx = 0;
  const Node* node = nullptr;  // REPEAT: one more round of node; CLOSE: end of a capture
  int count = 0;
  size_t start = 0;
  const Cont* next = nullptr;
};

struct Matcher {
  VM* vm;
  const std::string& s;
  bool to_end;  // the match must reach the end of the string
  int steps = 0;
  std::vector<std::pair<int64_t, int64_t>> caps;

  bool is_space_at(size_t pos) const { return pos < s.size() && isspace((unsigned char)s[pos]); }
  // \b and \B: a boundary is where spaces and other characters meet, judged
  // by the character at the position and the one after it (at the ends of
  // the text, by the character inside it).
  bool boundary(size_t pos) const {
    if (pos == 0 && pos < s.size() && !is_space_at(pos)) return true;
    if (pos == s.size() && pos > 0 && !is_space_at(pos - 1)) return true;
    if (pos >= s.size()) return false;
    return is_space_at(pos) != is_space_at(pos + 1) && (pos + 1 < s.size() || !is_space_at(pos));
  }
  bool single(const Node& n, size_t pos) const {
    if (pos >= s.size()) return false;
    unsigned char ch = (unsigned char)s[pos];
    switch (n.kind) {
      case Node::CHAR: return ch == n.c;
      case Node::ANY: return true;
      case Node::SET: return n.set.test(ch);
      default: return false;
    }
  }

  bool cont(size_t pos, const Cont* k) {
    if (!k) return !to_end || pos == s.size();
    switch (k->kind) {
      case Cont::SEQ: return seq(*k->seq, k->idx, pos, k->next);
      case Cont::CLOSE: {
        // A repeated group keeps the text of its first round.
        auto saved = caps[(size_t)k->node->capture];
        if (saved.first < 0 || k->node->capture == 0) caps[(size_t)k->node->capture] = {(int64_t)k->start, (int64_t)pos};
        if (cont(pos, k->next)) return true;
        caps[(size_t)k->node->capture] = saved;
        return false;
      }
      case Cont::REPEAT:
        // an empty round cannot make progress: stop repeating
        if (pos == k->start && k->count > k->node->min) return false;
        return group(*k->node, k->count, pos, k->next);
    }
    return false;
  }

  // Tries round `count` + 1 of a group, or leaving it after `count` rounds.
  bool group(const Node& n, int count, size_t pos, const Cont* k) {
    check_native_stack(vm);
    if (++steps > MAX_REGEXP_STEPS) raise_msg(vm, "regexp too complex for this string");
    if (n.max == REPEAT_UNBOUNDED || count < n.max) {
      Cont again{Cont::REPEAT, nullptr, 0, &n, count + 1, pos, k};
      Cont close{Cont::CLOSE, nullptr, 0, &n, 0, pos, &again};
      const Cont* after = n.capture >= 0 ? &close : &again;
      for (const Seq& alt : n.alts) {
        Cont body{Cont::SEQ, &alt, 0, nullptr, 0, 0, after};
        if (cont(pos, &body)) return true;
      }
    }
    if (count >= n.min) return cont(pos, k);
    return false;
  }

  bool seq(const Seq& q, size_t idx, size_t pos, const Cont* k) {
    check_native_stack(vm);
    if (++steps > MAX_REGEXP_STEPS) raise_msg(vm, "regexp too complex for this string");
    if (idx >= q.size()) return cont(pos, k);
    const Node& n = q[idx];
    switch (n.kind) {
      case Node::BOL: return pos == 0 && seq(q, idx + 1, pos, k);
      case Node::EOL: return pos == s.size() && seq(q, idx + 1, pos, k);
      case Node::WORDB:
      case Node::NWORDB: {
        bool at = boundary(pos);
        if (at != (n.kind == Node::WORDB)) return false;
        return seq(q, idx + 1, pos, k);
      }
      case Node::GROUP: {
        Cont rest{Cont::SEQ, &q, idx + 1, nullptr, 0, 0, k};
        return group(n, 0, pos, &rest);
      }
      default: {
        size_t count = 0;
        size_t limit = n.max == REPEAT_UNBOUNDED ? s.size() - pos : (size_t)n.max;
        while (count < limit && single(n, pos + count)) ++count;
        if (count < (size_t)n.min) return false;
        // A repetition followed by an item that must appear stops at the
        // first count where the rest matches; otherwise it takes as much as
        // it can.
        if (idx + 1 < q.size() && q[idx + 1].min > 0) {
          for (size_t c = (size_t)n.min; c <= count; ++c) {
            if (++steps > MAX_REGEXP_STEPS) raise_msg(vm, "regexp too complex for this string");
            if (seq(q, idx + 1, pos + c, k)) return true;
          }
          return false;
        }
        for (size_t c = count + 1; c-- > (size_t)n.min;) {
          if (++steps > MAX_REGEXP_STEPS) raise_msg(vm, "regexp too complex for this string");
          if (seq(q, idx + 1, pos + c, k)) return true;
        }
        return false;
      }
    }
  }
};

bool run_match(VM* vm, const Pattern& pat, const std::string& s, size_t start, bool anchored, bool to_end,
               std::vector<std::pair<int64_t, int64_t>>& caps) {
  // A search starts a match only at a character of the text; a whole-string
  // match also tries the empty end.
  for (size_t at = start; anchored ? at <= s.size() : at < s.size(); ++at) {
    Matcher m{vm, s, to_end, 0, {}};
    m.caps.assign((size_t)pat.ncaptures, {-1, -1});
    if (m.seq(pat.top, 0, at, nullptr)) {
      caps = std::move(m.caps);
      return true;
    }
    if (anchored) break;
  }
  return false;
}

// ---- the regexp class ----

const std::string& pattern_of(VM* vm, const Value& self) {
  if (self.t != OT_INSTANCE) raise_msg(vm, "regexp method called without a regexp");
  Value p;
  if (!get(vm, self, new_string(vm, "_pattern"), p, true) || p.t != OT_STRING) raise_msg(vm, "invalid regexp");
  return p.as<String>()->s;
}

size_t start_arg(VM* vm, const Value* a, size_t n, size_t index, const std::string& s) {
  if (n <= index) return 0;
  if (a[index].t != OT_INTEGER) raise_msg(vm, "integer expected");
  SQInteger v = a[index].i;
  if (v < 0 || (size_t)v > s.size()) return SIZE_MAX;  // no match can start there
  return (size_t)v;
}

Value range_table(VM* vm, int64_t b, int64_t e) {
  Value t = new_table(vm);
  t.as<Table>()->set(new_string(vm, "begin"), Value::integer(b));
  t.as<Table>()->set(new_string(vm, "end"), Value::integer(e));
  return t;
}

Value re_constructor(VM* vm, const Value& self, const Value* a, size_t n) {
  (void)n;
  if (a[0].t != OT_STRING) raise_msg(vm, "string expected");
  Pattern pat;
  compile_pattern(vm, a[0].as<String>()->s, pat);
  set(vm, self, new_string(vm, "_pattern"), a[0]);
  return Value();
}

Value re_match(VM* vm, const Value& self, const Value* a, size_t n) {
  (void)n;
  if (a[0].t != OT_STRING) raise_msg(vm, "string expected");
  Value keep = a[0];
  Pattern pat;
  compile_pattern(vm, pattern_of(vm, self), pat);
  std::vector<std::pair<int64_t, int64_t>> caps;
  return Value::boolean(run_match(vm, pat, keep.as<String>()->s, 0, true, true, caps));
}

Value re_search(VM* vm, const Value& self, const Value* a, size_t n) {
  if (a[0].t != OT_STRING) raise_msg(vm, "string expected");
  Value keep = a[0];
  const std::string& s = keep.as<String>()->s;
  Pattern pat;
  compile_pattern(vm, pattern_of(vm, self), pat);
  std::vector<std::pair<int64_t, int64_t>> caps;
  const size_t start = start_arg(vm, a, n, 1, s);
  if (start == SIZE_MAX || !run_match(vm, pat, s, start, false, false, caps)) return Value();
  return range_table(vm, caps[0].first, caps[0].second);
}

Value re_capture(VM* vm, const Value& self, const Value* a, size_t n) {
  if (a[0].t != OT_STRING) raise_msg(vm, "string expected");
  Value keep = a[0];
  const std::string& s = keep.as<String>()->s;
  Pattern pat;
  compile_pattern(vm, pattern_of(vm, self), pat);
  std::vector<std::pair<int64_t, int64_t>> caps;
  const size_t start = start_arg(vm, a, n, 1, s);
  if (start == SIZE_MAX || !run_match(vm, pat, s, start, false, false, caps)) return Value();
  Value r = new_array(vm);
  for (auto& c : caps) r.as<Array>()->items.push_back(range_table(vm, c.first < 0 ? 0 : c.first, c.second < 0 ? 0 : c.second));
  return r;
}

Value re_subexpcount(VM* vm, const Value& self, const Value* a, size_t n) {
  (void)a;
  (void)n;
  Pattern pat;
  compile_pattern(vm, pattern_of(vm, self), pat);
  return Value::integer(pat.ncaptures);
}

Value re_typeof(VM* vm, const Value&, const Value*, size_t) { return new_string(vm, "regexp"); }

void method(VM* vm, const Value& cls, const char* name, Builtin fn, SQInteger nparams, const char* mask) {
  Value c(new NativeClosure(vm, nullptr));
  NativeClosure* nc = c.as<NativeClosure>();
  nc->builtin = fn;
  nc->name = name;
  nc->nparamscheck = nparams;
  nc->typemask = mask;
  new_slot(vm, cls, new_string(vm, name), c);
}

}  // namespace

void register_regexp(VM* vm, const Value& table) {
  Value cls = make_class(vm, Value());
  new_slot(vm, cls, new_string(vm, "_pattern"), Value());
  method(vm, cls, "constructor", re_constructor, 2, "xs");
  method(vm, cls, "match", re_match, 2, "xs");
  method(vm, cls, "search", re_search, -2, "xsn");
  method(vm, cls, "capture", re_capture, -2, "xsn");
  method(vm, cls, "subexpcount", re_subexpcount, 1, "x");
  method(vm, cls, "_typeof", re_typeof, 1, "x");
  table.as<Table>()->set(new_string(vm, "regexp"), cls);
}

}  // namespace sq
