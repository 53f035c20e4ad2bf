// Threads and generators dropped while suspended inside their own try
// blocks must not hide an error the caller raises afterwards: it still ends
// the script with a report. A thread's own uncaught error reaches the
// caller of wakeup like any error of a call.
function guarded() {
  try { suspend(1); suspend(2); } catch (e) { print("thread caught " + e + "\n"); }
}
for (local i = 0; i < 10; i++) { local t = newthread(guarded); t.call(); }
function gen() { try { yield 1; } catch (e) { print("generator caught " + e + "\n"); } }
for (local i = 0; i < 10; i++) { local g = gen(); resume g; }
local kept = newthread(guarded);
print("got " + kept.call() + "\n");
local worker = newthread(function() {
  suspend("ready");
  local x = null;
  return x.field;
});
print(worker.call() + "\n");
worker.wakeup();
print("never\n");
