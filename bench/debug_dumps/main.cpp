// The debug-dump benchmark (this branch's part: the visibility audit's case).
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/debug_dumps/audit_case.h"

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    const Brask::Bench::AuditCase a = Brask::Bench::run_audit_case();
    std::printf("audit_proxy_visibility_json per proxy: %.2f us beside %.2f us of its %d bare property writes "
                "(%.2fx)\n",
                a.audit_us, a.bare_us, a.writes, a.bare_us > 0 ? a.audit_us / a.bare_us : 0.0);
  });
}
