// A library with coverage counters, as the fuzzer's instrumentation leaves
// them: a section of one byte per edge.
extern "C" {
__attribute__((section("__sancov_cntrs"), used)) unsigned char tessild_fixture_counters[16] = {1};
}
