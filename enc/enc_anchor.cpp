// Anchors the encoder library while its modules are added.
namespace vuro {}
