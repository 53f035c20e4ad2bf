// Syntax tree nodes: built by the compiler, evaluated in sq_eval.cpp.
#pragma once

#include "squirrel/sq_vm.h"

namespace sq {

// The one-character operators use their own character code as their value. The rest are numbered
// upward from 256, so no named operator can ever collide with a character code.
enum Op {
  OP_ADD = '+', OP_SUB = '-', OP_MUL = '*', OP_DIV = '/', OP_MOD = '%',
  OP_BAND = '&', OP_BOR = '|', OP_BXOR = '^',
  OP_SHL = 256, OP_SHR, OP_USHR, OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_CMP3,
  OP_IN, OP_INSTANCEOF,
  OP_NEG, OP_NOT, OP_BNOT, OP_TYPEOF, OP_CLONE, OP_RESUME,
  OP_ASSIGN, OP_NEWSLOT,
};

// LiteralE and RootE are the only expression nodes in this header whose constructor does not set
// kind, so they keep whatever tag Expr gives by default. Code that switches on kind cannot single
// them out.
struct LiteralE : Expr { Value v; Value eval(Frame&) override; };
// LocalE, OuterE, GlobalE, ThisE, BaseE and IndexE each tag themselves with an EK_ kind in their
// constructor. Code can then test kind rather than the dynamic type when it needs to know which of
// these an expression is.
struct LocalE : Expr { LocalE() { kind = EK_LOCAL; } uint32_t slot; Value eval(Frame&) override; };
struct OuterE : Expr { OuterE() { kind = EK_OUTER; } uint32_t index; Value eval(Frame&) override; };
struct GlobalE : Expr { GlobalE() { kind = EK_GLOBAL; } Value name; Value eval(Frame&) override; };
struct ThisE : Expr { ThisE() { kind = EK_THIS; } Value eval(Frame&) override; };
struct BaseE : Expr { BaseE() { kind = EK_BASE; } Value eval(Frame&) override; };
struct RootE : Expr { Value eval(Frame&) override; };
struct IndexE : Expr { IndexE() { kind = EK_INDEX; } Expr* obj; Expr* key; Value eval(Frame&) override; };
// eval both evaluates and performs the call. prepare stops after computing the callee value, its
// this and the evaluated argument values, so a caller that must do the call in some other way can
// reuse the same evaluation.
struct CallE : Expr {
  Expr* callee;
  std::vector<Expr*> args;
  Value eval(Frame&) override;
  // Works out the function, its this and its arguments without calling it.
  void prepare(Frame& f, Value& fn, Value& self, std::vector<Value>& argv);
};
// op is a plain int holding one of the Op codes, so both the character-valued operators and the
// ones numbered from 256 fit in it.
struct UnaryE : Expr { int op; Expr* e; Value eval(Frame&) override; };
struct BinaryE : Expr { int op; Expr* a; Expr* b; Value eval(Frame&) override; };
struct AndE : Expr { Expr* a; Expr* b; Value eval(Frame&) override; };
struct OrE : Expr { Expr* a; Expr* b; Value eval(Frame&) override; };
struct TernaryE : Expr { Expr* c; Expr* a; Expr* b; Value eval(Frame&) override; };
// op holds an Op code; OP_ASSIGN and OP_NEWSLOT are among the values the Op enum provides for it.
struct AssignE : Expr { int op; Expr* target; Expr* value; Value eval(Frame&) override; };
struct IncDecE : Expr { bool prefix; int delta; Expr* target; Value eval(Frame&) override; };
struct ArrayE : Expr { std::vector<Expr*> items; Value eval(Frame&) override; };
// keys and vals are parallel: entry i of keys pairs with entry i of vals, so both vectors must
// always have the same length.
struct TableE : Expr { std::vector<Expr*> keys, vals; Value eval(Frame&) override; };
struct FuncE : Expr {
  FuncProto* proto;
  Unit* unit;
  Expr* env = nullptr;  // function[env]: the environment the closure is bound to
  Value eval(Frame&) override;
};
// A call followed by { key = value, ... }: assigns the slots of the call's
// result (existing slots only) and gives the result.
struct InitE : Expr {
  Expr* obj;
  // keys and vals pair up by position here too, and must be of equal length.
  std::vector<Expr*> keys, vals;
  Value eval(Frame&) override;
};
struct ClassE : Expr {
  // Each member carries its own attrs expression alongside the class-level attrs field below, so
  // attributes can be attached either to the whole class or to one member.
  struct Member { Expr* key; Expr* val; bool is_static; Expr* attrs; };
  Expr* base = nullptr;
  Expr* attrs = nullptr;
  std::vector<Member> members;
  Value eval(Frame&) override;
};
struct DeleteE : Expr { Expr* target; Value eval(Frame&) override; };
struct CommaE : Expr { std::vector<Expr*> items; Value eval(Frame&) override; };

// Statement nodes return a Flow from exec, while expression nodes return a Value from eval. The
// Flow is how break, continue, return and similar outcomes travel back up through nested blocks.
struct BlockS : Stmt { std::vector<Stmt*> body; Flow exec(Frame&) override; };
struct ExprS : Stmt { Expr* e; Flow exec(Frame&) override; };
struct LocalS : Stmt { bool self_ref = false; std::vector<uint32_t> slots; std::vector<Expr*> inits; Flow exec(Frame&) override; };
struct IfS : Stmt { Expr* c; Stmt* a; Stmt* b = nullptr; Flow exec(Frame&) override; };
struct WhileS : Stmt { Expr* c; Stmt* body; Flow exec(Frame&) override; };
struct DoS : Stmt { Expr* c; Stmt* body; Flow exec(Frame&) override; };
struct ForS : Stmt { Stmt* init = nullptr; Expr* c = nullptr; Expr* inc = nullptr; Stmt* body; Flow exec(Frame&) override; };
// kslot is signed and wider than the uint32_t slots. Its default of -1 can therefore never equal a
// real slot number.
struct ForeachS : Stmt { int64_t kslot = -1; uint32_t vslot; Expr* e; Stmt* body; Flow exec(Frame&) override; };
struct SwitchS : Stmt {
  // cases keeps source order. At most one entry would normally have a null e, marking the default
  // branch.
  struct Case { Expr* e; std::vector<Stmt*> body; };  // e null: default
  Expr* e;
  std::vector<Case> cases;
  Flow exec(Frame&) override;
};
struct BreakS : Stmt { Flow exec(Frame&) override; };
struct ContinueS : Stmt { Flow exec(Frame&) override; };
struct ReturnS : Stmt {
  Expr* e = nullptr;
  bool tail = false;  // return f(...): the call may replace this activation
  Flow exec(Frame&) override;
};
struct YieldS : Stmt { Expr* e = nullptr; Flow exec(Frame&) override; };
struct TryS : Stmt { Stmt* body; uint32_t slot; Stmt* handler; Flow exec(Frame&) override; };
struct ThrowS : Stmt { Expr* e; Flow exec(Frame&) override; };

// Runs a script closure's body in a prepared activation (sq_eval.cpp).
Value run_closure_body(VM* vm, Frame& f);

}  // namespace sq
