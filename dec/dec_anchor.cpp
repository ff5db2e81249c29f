// Anchors the decoder library while its modules are added.
namespace vuro {}
