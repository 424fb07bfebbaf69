// A library built without coverage counters.
extern "C" int tessild_fixture_blind() {
  return 1;
}
