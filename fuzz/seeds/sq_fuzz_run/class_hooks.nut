// _inherited runs with the new class as "this" and its attributes as the
// argument; _newmember takes over adding members (declared ones and
// newmember(), but not rawnewmember()).
class Base {
  function _inherited(attrs) {
    print("inherited: " + typeof this + " " + (this.getbase() == Base) + " " +
          (attrs == null ? "no attributes" : attrs.tag) + "\n");
  }
}
class Plain extends Base {}
class Tagged extends Base </ tag = "t" /> { x = 1 }
print(Tagged.x + "\n");

class Logged {
  function _newmember(key, val, attrs, isstatic) {
    print("new member " + key + (isstatic ? " (static)" : "") +
          (attrs != null ? " with attributes" : "") + "\n");
    if (key != "skipped") this.rawnewmember(key, val, attrs, isstatic);
  }
}
class Derived extends Logged {
  a = 1;
  static b = 2;
  </ note = "n" /> function f() { return 3; }
  skipped = 4;
}
Derived.newmember("c", 5);
Derived.rawnewmember("d", 6);
print(Derived.a + " " + Derived.b + " " + Derived.c + " " + Derived.d + " " + ("skipped" in Derived) + "\n");
print(Derived.getattributes("f").note + " " + Derived().f() + "\n");
