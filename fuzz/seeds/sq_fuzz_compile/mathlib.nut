// The math library: results are 32-bit floats printed like the reference
// interpreter prints them.
print(sqrt(2) + " " + sqrt(16) + "\n");
print(sin(0) + " " + cos(0) + " " + tan(0.5) + "\n");
print(asin(1) + " " + acos(1) + " " + atan(1) + " " + atan2(1, 1) + "\n");
print(pow(2, 10) + " " + exp(1) + " " + log(exp(2)) + " " + log10(1000) + "\n");
print(floor(2.7) + " " + floor(-2.5) + " " + ceil(2.1) + " " + typeof floor(1) + "\n");
print(abs(-5) + " " + typeof abs(-5) + " " + fabs(-2.5) + "\n");
print(PI + " " + (RAND_MAX > 0) + "\n");
srand(7);
local ok = true;
for (local i = 0; i < 1000; i++) { local r = rand(); if (r < 0 || r > RAND_MAX) ok = false; }
print(ok + "\n");
srand(1); local a = rand(); srand(1); print((a == rand()) + "\n");
print(sqrt(-1) + "\n");
try { sqrt("x"); } catch (e) { print(e + "\n"); }
try { sqrt(); } catch (e) { print(e + "\n"); }
