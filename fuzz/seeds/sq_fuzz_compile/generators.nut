// Generators: yield/resume, foreach over a generator, status, errors.
function range(n) {
  for (local i = 0; i < n; i++) yield i;
  return "done";
}
local g = range(3);
print(g.getstatus() + "\n");
print(resume g); print(resume g); print(resume g); print(" ");
print(resume g); print(" " + g.getstatus() + "\n");
try { resume g; } catch (e) { print("error: " + e + "\n"); }

foreach (i, v in range(4)) print(i + "=" + v + " ");
print("\n");

// generators keep their locals between resumes and see their outers
local scale = 10;
function scaled(list) {
  foreach (v in list) yield v * scale;
}
local s = scaled([1, 2, 3]);
print(resume s + " ");
scale = 100;
print(resume s + "\n");

// a generator that throws passes the error to the resumer
function failing() { yield 1; throw "inside"; }
local f = failing();
resume f;
try { resume f; } catch (e) { print("error: " + e + " " + f.getstatus() + "\n"); }

// abandoned generators are freed without running to the end
for (local i = 0; i < 50; i++) { local h = range(1000); resume h; }
print("abandoned ok\n");

// nested generators
function outer() {
  foreach (v in range(2)) foreach (w in range(2)) yield v * 10 + w;
}
foreach (v in outer()) print(v + " ");
print("\n");
try { resume 5; } catch (e) { print("error: " + e + "\n"); }
