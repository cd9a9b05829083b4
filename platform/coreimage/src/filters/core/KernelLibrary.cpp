// Registered kernel routines, the reading of kernel declarations, the two
// built-in colour-matrix kernels, ROI set-up and kernel slots.

#include "ci/KernelLibrary.hpp"

#include "ci/KernelLanguage.hpp"
#include "fnd/Log.hpp"

#include <cctype>
#include <map>
#include <string>

namespace ci {

namespace {

// Links kernel declarations in text to C++ routines registered under a library and a name.
// Registration stores parameter types, flags and one of three body forms in a locked table, and
// lookup copies the record out and wraps it in a Kernel. kernelsWithString reads just the
// declarations from a text, checks them against the registered parameters and does not interpret
// the kernel bodies. KernelSlot keeps a complete set of such kernels so that it is built once.
// Routines must be registered before they are looked up.
struct RegisteredRoutine {
    std::vector<KernelParam> params;
    PixelBody pixel;
    PointFunction span;
    TileFunction tile;
    unsigned flags = 0;
};

struct RoutineTable {
    std::mutex lock;
    // The transparent comparison lets find take keys of other string types.
    std::map<std::string, RegisteredRoutine, std::less<>> routines;
};

RoutineTable& routineTable()
{
    static RoutineTable* table
        = new RoutineTable(); // lives for the process; used from static initialisers
    return *table;
}

std::string routineKey(std::string_view library, std::string_view routine)
{
    std::string k(library);
    // The zero byte keeps the two parts apart: without it library "ab" with routine "c" and
    // library "a" with routine "bc" would share one key.
    k += '\0';
    k += routine;
    return k;
}

bool addRoutine(std::string_view library, std::string_view routine, RegisteredRoutine r)
{
    auto& t = routineTable();
    std::lock_guard lock(t.lock);
    // The first registration of a key is kept. The result is true for a duplicate as well, so it
    // does not tell whether the routine was added.
    t.routines.try_emplace(routineKey(library, routine), std::move(r));
    return true;
}

KernelFlags flagsOfRoutine(unsigned f)
{
    KernelFlags flags;
    flags.preservesOpacity = (f & CI_PRESERVES_OPACITY) != 0;
    flags.noMergeSample = (f & CI_NO_MERGE_SAMPLE) != 0;
    return flags;
}

// ---- Reading declarations ---------------------------------------------------

constexpr size_t kKernelTextLimit = 1 << 20;
// Together with the limits on text length and parameters, this bounds the work one text can cause.
constexpr size_t kKernelDeclarationLimit = 256;
constexpr size_t kKernelParamLimit = 32;

// `text` points into the source text and is valid only as long as that text. A default token is
// End with empty text, which matches no punctuation, so a text that breaks off fails the reader's
// comparisons.
struct KernelTextToken {
    enum Kind { Identifier, Punct, End } kind = End;
    std::string_view text;
};

/// Tokens of a kernel text: identifiers, numbers (as identifiers) and single punctuation; comments
/// skipped.
class KernelTextLexer {
public:
    // Keeps a view and not a copy, so the text must outlive the lexer and the names read from it.
    explicit KernelTextLexer(std::string_view t)
        : t_(t)
    {
    }
    KernelTextToken next()
    {
        skipSpaceAndComments();
        if (i_ >= t_.size())
            return {};
        size_t start = i_;
        unsigned char c = static_cast<unsigned char>(t_[i_]);
        // The dot is included so that a number such as 1.5 stays one token.
        if (std::isalnum(c) || c == '_' || c == '.') {
            while (i_ < t_.size()) {
                unsigned char d = static_cast<unsigned char>(t_[i_]);
                if (!(std::isalnum(d) || d == '_' || d == '.'))
                    break;
                ++i_;
            }
            return { KernelTextToken::Identifier, t_.substr(start, i_ - start) };
        }
        ++i_;
        return { KernelTextToken::Punct, t_.substr(start, 1) };
    }

private:
    // Loops because spaces and comments may follow one another in any order; on return the
    // position is at a token or at the end.
    void skipSpaceAndComments()
    {
        while (i_ < t_.size()) {
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (std::isspace(c)) {
                ++i_;
            } else if (t_.compare(i_, 2, "//") == 0) {
                while (i_ < t_.size() && t_[i_] != '\n')
                    ++i_;
            } else if (t_.compare(i_, 2, "/*") == 0) {
                size_t e = t_.find("*/", i_ + 2);
                i_ = e == std::string_view::npos ? t_.size() : e + 2;
            } else {
                break;
            }
        }
    }
    std::string_view t_;
    size_t i_ = 0;
};

// Matches type names exactly and leaves `out` alone on failure. Both "sampler" and "__sample" give
// a Sampler parameter.
bool paramOfTypeName(std::string_view type, KernelParam& out)
{
    static const std::pair<std::string_view, KernelParam> kTypes[] = {
        { "sampler", KernelParam::Sampler },
        { "__sample", KernelParam::Sampler },
        { "float", KernelParam::Float },
        { "vec2", KernelParam::Vec2 },
        { "vec3", KernelParam::Vec3 },
        { "vec4", KernelParam::Vec4 },
        { "__color", KernelParam::Color },
    };
    for (const auto& [name, p] : kTypes)
        if (type == name) {
            out = p;
            return true;
        }
    return false;
}

bool isIdentifierToken(const KernelTextToken& t)
{
    // Numbers share the Identifier kind, so the first character tells them apart. Such tokens hold
    // at least one character, which makes text[0] valid.
    return t.kind == KernelTextToken::Identifier
        && !std::isdigit(static_cast<unsigned char>(t.text[0]));
}

/// After "kernel": the return type, the name and the parameter list. False when malformed.
bool readDeclaration(KernelTextLexer& lex, std::string_view& name, std::vector<KernelParam>& params)
{
    // The return type may be any identifier; it is read to reach the name and is not checked
    // against the routine.
    KernelTextToken type = lex.next();
    KernelTextToken id = lex.next();
    if (!isIdentifierToken(type) || !isIdentifierToken(id))
        return false;
    name = id.text;
    if (lex.next().text != "(")
        return false;
    KernelTextToken t = lex.next();
    if (t.text == ")")
        return true;
    while (true) {
        // [qualifiers] type name
        std::vector<std::string_view> words;
        while (isIdentifierToken(t)) {
            words.push_back(t.text);
            // Four words leave room for two qualifiers before the type and the name, and stop a
            // long run of identifiers from growing the list.
            if (words.size() > 4)
                return false;
            t = lex.next();
        }
        if (words.size() < 2)
            return false;
        KernelParam p;
        // The type is the word before the last, so "const vec4 tint" reads as Vec4 and the
        // qualifier is ignored. A parameter without a name fails the length check above.
        if (!paramOfTypeName(words[words.size() - 2], p))
            return false;
        params.push_back(p);
        if (params.size() > kKernelParamLimit)
            return false;
        if (t.text == ")")
            return true;
        if (t.text != ",")
            return false;
        // After a comma another parameter must follow: with "(float a, )" the next round collects
        // no words and the declaration is refused.
        t = lex.next();
    }
}

std::string_view paramName(KernelParam p)
{
    switch (p) {
    case KernelParam::Sampler:
        return "sampler";
    case KernelParam::Float:
        return "float";
    case KernelParam::Vec2:
        return "vec2";
    case KernelParam::Vec3:
        return "vec3";
    case KernelParam::Vec4:
        return "vec4";
    case KernelParam::Color:
        return "__color";
    }
    return "?";
}

} // namespace

// The three vector sizes become one kind, so the exact size is known only from the KernelParam
// list. That is why kernelsWithString compares parameters and not kinds.
KernelArgumentKind kindOfParam(KernelParam p) noexcept
{
    switch (p) {
    case KernelParam::Sampler:
        return KernelArgumentKind::Sampler;
    case KernelParam::Float:
        return KernelArgumentKind::Number;
    case KernelParam::Color:
        return KernelArgumentKind::Color;
    default:
        return KernelArgumentKind::Vector;
    }
}

// Stores a body that computes one pixel per call. The three register functions differ in which
// body they fill, and makeKernelOfRoutine picks the kernel form from that.
bool registerPointRoutine(std::string_view library, std::string_view routine,
    std::vector<KernelParam> params, PixelBody body, unsigned flags)
{
    RegisteredRoutine r;
    r.params = std::move(params);
    r.pixel = std::move(body);
    r.flags = flags;
    return addRoutine(library, routine, std::move(r));
}

// Stores a body that gets a span of pixels per call, saving a call through the function object for
// each pixel.
bool registerPointSpanRoutine(std::string_view library, std::string_view routine,
    std::vector<KernelParam> params, PointFunction body, unsigned flags)
{
    RegisteredRoutine r;
    r.params = std::move(params);
    r.span = std::move(body);
    r.flags = flags;
    return addRoutine(library, routine, std::move(r));
}

bool registerTileRoutine(std::string_view library, std::string_view routine,
    std::vector<KernelParam> params, TileFunction body, unsigned flags)
{
    RegisteredRoutine r;
    r.params = std::move(params);
    r.tile = std::move(body);
    r.flags = flags;
    return addRoutine(library, routine, std::move(r));
}

namespace {

bool findRoutine(std::string_view library, std::string_view routine, RegisteredRoutine& out)
{
    auto& t = routineTable();
    std::lock_guard lock(t.lock);
    auto it = t.routines.find(routineKey(library, routine));
    if (it == t.routines.end())
        return false;
    // Copies the whole record, so the caller can build a kernel from it after the lock is
    // released.
    out = it->second;
    return true;
}

// Turns parameters into argument kinds in declaration order, the order in which Filter::apply
// matches its arguments. A span body is taken first, then a pixel body, and a tile kernel is made
// when neither is set.
fnd::Ref<Kernel> makeKernelOfRoutine(std::string_view routine, const RegisteredRoutine& r)
{
    std::vector<KernelArgumentKind> kinds;
    for (auto p : r.params)
        kinds.push_back(kindOfParam(p));
    if (r.span)
        return Kernel::createPointKernel(fnd::String(routine), std::move(kinds), r.span, flagsOfRoutine(r.flags));
    if (r.pixel) {
        return Kernel::createPixelKernel(
            fnd::String(routine), std::move(kinds),
            [body = r.pixel](const px4* s, const KernelArguments& a) { return body(s, a); },
            flagsOfRoutine(r.flags));
    }
    return Kernel::createTileKernel(
        fnd::String(routine), std::move(kinds), r.tile, flagsOfRoutine(r.flags));
}

} // namespace

fnd::Ref<Kernel> kernelForRoutine(std::string_view library, std::string_view routine)
{
    RegisteredRoutine r;
    if (!findRoutine(library, routine, r))
        return nullptr;
    return makeKernelOfRoutine(routine, r);
}

// Returns one element per declaration in text order. A malformed, unregistered or mismatched
// declaration gives a null element, while a text that is too long or declares too many kernels
// gives an empty list.
std::vector<fnd::Ref<Kernel>> kernelsWithString(std::string_view text, std::string_view library)
{
    std::vector<fnd::Ref<Kernel>> out;
    if (text.size() > kKernelTextLimit) {
        fnd::log("kernel text of \"%s\" too long (%zu bytes)", library, text.size());
        return out;
    }
    KernelTextLexer lex(text);
    int depth = 0;
    for (KernelTextToken t = lex.next(); t.kind != KernelTextToken::End; t = lex.next()) {
        if (t.text == "{") {
            ++depth;
            continue;
        }
        if (t.text == "}") {
            // A stray closing brace at the outer level is ignored; a negative depth would hide the
            // declarations after it.
            depth = depth > 0 ? depth - 1 : 0;
            continue;
        }
        // Only the word at brace depth 0 starts a declaration, so helper functions and the bodies
        // of kernels are passed over.
        if (depth != 0 || t.text != "kernel")
            continue;
        if (out.size() == kKernelDeclarationLimit) {
            fnd::log("kernel text of \"%s\" declares too many kernels", library);
            // Kernels found so far are dropped too, so a caller does not mistake a cut list for a
            // complete one.
            return {};
        }
        std::string_view name;
        std::vector<KernelParam> params;
        if (!readDeclaration(lex, name, params)) {
            fnd::log(
                "kernel text of \"%s\": malformed declaration of kernel %zu", library, out.size());
            // The null keeps the positions of later kernels, which callers such as KernelSlot::at
            // use as indices.
            out.push_back(nullptr);
            continue;
        }
        RegisteredRoutine r;
        if (!findRoutine(library, name, r)) {
            fnd::log("kernel \"%s\" of \"%s\" is not registered", name, library);
            out.push_back(nullptr);
            continue;
        }
        // Types must agree in number and order. A declaration (sampler, vec3) for a routine
        // registered with (sampler, vec4) is refused, though both would give the same argument
        // kinds.
        if (r.params != params) {
            std::string want, got;
            for (auto p : r.params)
                want.append(paramName(p)).append(" ");
            for (auto p : params)
                got.append(paramName(p)).append(" ");
            fnd::log("kernel \"%s\" of \"%s\": declared (%s) but registered (%s)", name, library,
                got, want);
            out.push_back(nullptr);
            continue;
        }
        out.push_back(makeKernelOfRoutine(name, r));
    }
    return out;
}

// ---- Built-in kernels -------------------------------------------------------

CI_POINT_KERNEL("CIKernel", "colorMatrix4", (Sampler, Vec4, Vec4, Vec4, Vec4, Vec4),
    [](const px4* s, const KernelArguments& a) {
        // The matrix applies to straight colour, so alpha is divided out first and multiplied back
        // in at the end, using the new alpha.
        px4 x = kl::unpremultiply(s[0]);
        // Index 0 is the sampler, so the vectors start at 1. Vectors 1 to 4 are columns weighted
        // by red, green, blue and alpha, and vector 5 is a constant added to the sum.
        px4 r = a.vector(1) * x[0] + a.vector(2) * x[1] + a.vector(3) * x[2] + a.vector(4) * x[3]
            + a.vector(5);
        return kl::premultiply(r);
    })

CI_POINT_KERNEL(
    "CIKernel", "colorMatrixBiasKernel", (Sampler, Vec4, Vec4, Vec4),
    [](const px4* s, const KernelArguments& a) {
        px4 x = kl::unpremultiply(s[0]);
        px4 rows[3] = { a.vector(1), a.vector(2), a.vector(3) };
        // Starting from x keeps the alpha, as the loop writes just the three colour channels; the
        // CI_PRESERVES_OPACITY flag below depends on this.
        px4 out = x;
        for (int i = 0; i < 3; ++i)
            out[i] = rows[i][0] * x[0] + rows[i][1] * x[1] + rows[i][2] * x[2] + x[3] * rows[i][3];
        return kl::premultiply(out);
    },
    CI_PRESERVES_OPACITY)

fnd::Ref<Kernel> colorMatrix4()
{
    // The first result is kept for the process, a null one included, so the routine must be
    // registered before the first call.
    static const fnd::Ref<Kernel> k = kernelForRoutine("CIKernel", "colorMatrix4");
    return k;
}

fnd::Ref<Kernel> colorMatrixBiasKernel()
{
    // Looked up once and shared, under the same condition as colorMatrix4.
    static const fnd::Ref<Kernel> k = kernelForRoutine("CIKernel", "colorMatrixBiasKernel");
    return k;
}

// ---- ROI and slots ----------------------------------------------------------

void setROISelector(Kernel& kernel, ROISelector roi) { kernel.setROIFunction(std::move(roi)); }

void setROISelector(Kernel& kernel, ROISelectorWithoutUserInfo roi)
{
    // An empty function must not be wrapped: the lambda would count as a set ROI function and fail
    // when called.
    if (!roi) {
        kernel.setROIFunction(nullptr);
        return;
    }
    // Adapts the shorter signature by dropping the user info, so the kernel stores one form of ROI
    // function.
    kernel.setROIFunction([roi = std::move(roi)](int sampler, const cg::Rect& destination,
                              const fnd::Value&) { return roi(sampler, destination); });
}

// Runs `compile` until it once gives a complete set, then returns that set without calling it
// again. The slot's lock is held meanwhile, so other callers wait for the result and `compile`
// must not use the same slot.
std::vector<fnd::Ref<Kernel>> KernelSlot::get(
    const std::function<std::vector<fnd::Ref<Kernel>>()>& compile)
{
    std::lock_guard lock(lock_);
    if (!filled_) {
        auto kernels = compile();
        // An empty list or a single null kernel makes the set incomplete. It is then discarded,
        // the caller gets an empty list and the next call tries again.
        bool complete = !kernels.empty();
        for (const auto& k : kernels)
            complete &= static_cast<bool>(k);
        if (complete) {
            kernels_ = std::move(kernels);
            filled_ = true;
        }
    }
    return kernels_;
}

fnd::Ref<Kernel> KernelSlot::at(
    size_t index, const std::function<std::vector<fnd::Ref<Kernel>>()>& compile)
{
    auto kernels = get(compile);
    // An index past the end gives null, which also covers a failed compile, since the list is then
    // empty.
    return index < kernels.size() ? kernels[index] : nullptr;
}

} // namespace ci
