// (being written)
namespace torvin {}
