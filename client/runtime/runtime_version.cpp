// Placeholder translation unit so the runtime library exists before its parts land.
namespace Brask::Client {
int runtime_library_anchor() { return 0; }
}  // namespace Brask::Client
