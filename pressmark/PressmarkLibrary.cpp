// libPressmark.so is assembled from the area folders' object libraries; this
// file gives the shared library a translation unit of its own.
namespace pressmark {
extern const char kPressmarkLibraryName[];
const char kPressmarkLibraryName[] = "Pressmark";
} // namespace pressmark
