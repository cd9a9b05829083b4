// The program texts. Common pieces are pasted into the texts that use them.

#include "TavoloRenderer/Source/effects/shaders/TRShaderSources.hpp"

#include <map>

namespace treffects {

namespace {

// Holds the GLSL texts and finds them by id. Each fragment program is assembled by fragment from
// this header, shared functions and a body; the tone builders first fill placeholders in a body
// template. table builds everything once on first use, and shaderSourceForID then hands out
// pointers into it. The header has to come first because GLSL wants the version line ahead of
// other code, and it enables sampler2DRect, whose coordinates are in texels rather than 0 to 1.
const char* const kHeader = "#version 120\n#extension GL_ARB_texture_rectangle : enable\n";

// The tone luminance and the three tones; the sepia ramp is per channel,
// each boundary belonging to the upper piece.
const char* const kTones = R"(
float toneLuminance(vec3 c) { return dot(c, vec3(0.2988, 0.5869, 0.114)); }
vec3 sepiaRamp(float w)
{
    const float a = 20.0 / 255.0;
    const float b = 60.0 / 255.0;
    vec3 d = vec3(200.0, 200.0, 210.0) / 255.0;
    vec3 e = vec3(220.0, 220.0, 230.0) / 255.0;
    vec3 m = vec3(20.0, -10.0, -70.0) / 255.0;
    vec3 n = vec3(1.0, -5.0, -40.0) / 255.0;
    vec3 W = vec3(w);
    if (w < a)
        return W;
    if (w < b)
        return max(W + (w - a) * m / 0.15686, 0.0);
    vec3 middle = max(W + m, 0.0);
    vec3 ramp = vec3(0.0496198, 1.2501, 2.5) * w + vec3(0.823857, -0.23538, -1.5104);
    vec3 top = W + n;
    return mix(mix(middle, ramp, step(d, W)), top, step(e, W));
}
vec4 sepiaTone(vec4 c) { return vec4(sepiaRamp(toneLuminance(c.rgb)), c.a); }
vec4 blackAndWhiteTone(vec4 c) { return vec4(vec3(toneLuminance(c.rgb)), c.a); }
vec4 antiqueTone(vec4 c)
{
    vec3 p = pow(max(c.rgb, 0.0), vec3(1.8));
    float k = 0.33333 * (p.r + p.g + p.b);
    p = k + 0.7 * (p - k);
    const float P = 1.6;
    vec3 T = 0.36 * p * (1.0 - p * p) / (P * P);
    p.b = pow(max(p.b, 0.0), P) + T.b;
    p.r = 1.0 - pow(max(1.0 - p.r, 0.0), P) - T.r;
    return vec4(pow(max(p, 0.0), vec3(1.0 / 1.8)), c.a);
}
)";

// The soft edge over coordinates running 0 to 1 across the quad.
const char* const kSoftEdge = R"(
float softEdge(vec2 p, float radius)
{
    vec4 s = clamp(vec4(p, 1.0 - p) / radius, 0.0, 1.0);
    s = smoothstep(0.0, 1.0, s);
    return s.x * s.y * s.z * s.w;
}
)";
// Writes out the polynomial behind smoothstep, so both versions give the same edge. With radius
// 0.25 at p = (0.125, 0.5), s becomes (0.5, 1, 1, 1); 3 * 0.25 - 2 * 0.125 is 0.5, and the product
// gives half strength.
const char* const kSoftEdgeSpelledOut = R"(
float softEdge(vec2 p, float radius)
{
    vec4 s = clamp(vec4(p, 1.0 - p) / radius, 0.0, 1.0);
    s = 3.0 * s * s - 2.0 * s * s * s;
    return s.x * s.y * s.z * s.w;
}
)";

const char* const kExposureBrightness = R"(
vec4 exposureBrightness(vec4 c, float exposure, float brightness)
{
    vec3 rgb = c.rgb * exp2(0.5 * exposure);
    return vec4(rgb + brightness * c.a, c.a);
}
)";

// The pieces go before the body because GLSL needs a function declared before it is called. A
// piece that calls another must likewise come after it in the list.
std::string fragment(std::initializer_list<const char*> pieces, const char* body)
{
    std::string text = kHeader;
    for (const char* piece : pieces)
        text += piece;
    text += body;
    return text;
}

// A tone drawn only strictly inside the image (the border colour outside
// passes unchanged); sepia clamped.
std::string toneInside(const char* tone, bool clamp)
{
    // The upper limit stops 0.01 short of the size: at width 100 the last texel centre, 99.5, is
    // toned, while 99.99 and beyond pass unchanged.
    std::string body = R"(
uniform sampler2DRect image;
uniform float textureWidth;
uniform float textureHeight;
void main()
{
    vec2 tc = gl_TexCoord[0].st;
    vec4 c = texture2DRect(image, tc);
    if (tc.x > 0.0 && tc.y > 0.0 && tc.x < textureWidth - 0.01 && tc.y < textureHeight - 0.01)
        c = TONE(c);
    gl_FragColor = CLAMP * gl_Color;
}
)";
    // Replaces the first match only, so a template may use each placeholder once. The lengths 4
    // and 5 must match the placeholder words, and a template without one would make replace throw.
    body.replace(body.find("TONE"), 4, tone);
    body.replace(body.find("CLAMP"), 5, clamp ? "clamp(c, 0.0, 1.0)" : "c");
    return fragment({ kTones }, body.c_str());
}

// Tones the whole image with no border test and multiplies it by a mask. The mask is read through
// coordinate set 1, also in texels, so it can differ in size from the image.
std::string toneMask(const char* tone, bool clamp)
{
    std::string body = R"(
uniform sampler2DRect image;
uniform sampler2DRect mask;
void main()
{
    vec4 c = TONE(texture2DRect(image, gl_TexCoord[0].st));
    gl_FragColor = CLAMP * texture2DRect(mask, gl_TexCoord[1].st) * gl_Color;
}
)";
    body.replace(body.find("TONE"), 4, tone);
    // Clamping happens before the mask and vertex colour are applied; clamping the finished
    // product instead would give different results for values above 1.
    body.replace(body.find("CLAMP"), 5, clamp ? "clamp(c, 0.0, 1.0)" : "c");
    return fragment({ kTones }, body.c_str());
}

// Set 0 addresses the image in texels, while set 1 must run from 0 to 1 across the quad for
// softEdge. kSoftEdge is pasted in for that call.
std::string softspriteTone(const char* tone, bool clamp)
{
    std::string body = R"(
uniform sampler2DRect image;
uniform float radius;
void main()
{
    vec4 c = TONE(texture2DRect(image, gl_TexCoord[0].st));
    gl_FragColor = CLAMP * softEdge(gl_TexCoord[1].st, radius) * gl_Color;
}
)";
    body.replace(body.find("TONE"), 4, tone);
    body.replace(body.find("CLAMP"), 5, clamp ? "clamp(c, 0.0, 1.0)" : "c");
    return fragment({ kTones, kSoftEdge }, body.c_str());
}

// The order is tone, optional clamp, exposure and brightness, then the soft edge, so exposure acts
// on the toned colour and the edge fades the finished one.
std::string exposureSoftframeTone(const char* tone, bool clamp, bool spelledOut)
{
    std::string body = R"(
uniform sampler2DRect texture;
uniform float exposure;
uniform float brightness;
uniform float radius;
void main()
{
    vec4 c = TONE(texture2DRect(texture, gl_TexCoord[0].st));
    c = exposureBrightness(CLAMP, exposure, brightness);
    gl_FragColor = c * softEdge(gl_TexCoord[1].st, radius) * gl_Color;
}
)";
    body.replace(body.find("TONE"), 4, tone);
    // The clamp covers colour alone and leaves alpha as it was. It comes before exposure, which
    // may lift the result above 1 again.
    body.replace(body.find("CLAMP"), 5, clamp ? "vec4(clamp(c.rgb, 0.0, 1.0), c.a)" : "c");
    // spelledOut selects the soft edge written without smoothstep; both pieces define softEdge
    // with the same signature, so the body needs no change.
    return fragment({ kTones, spelledOut ? kSoftEdgeSpelledOut : kSoftEdge, kExposureBrightness }, body.c_str());
}

// Carries its own version line because it is stored without going through fragment. It passes on
// the colour and coordinate sets 0 and 1, each through its texture matrix, as the fragment texts
// that sample an image and a second set expect.
const char* const kVertex = R"(#version 120
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_FrontColor = gl_Color;
    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
    gl_TexCoord[1] = gl_TextureMatrix[1] * gl_MultiTexCoord1;
}
)";

// Moves each channel away from or towards the luminance n: 0 gives grey, 1 leaves the colour,
// above 1 strengthens it. Pure red at 0.5 has n = 0.2125 and becomes 0.60625 in red and 0.10625 in
// green and blue.
const char* const kSaturation = R"(
uniform sampler2DRect texture;
uniform float saturation;
void main()
{
    vec4 c = texture2DRect(texture, gl_TexCoord[0].st);
    float n = dot(c.rgb, vec3(0.2125, 0.7154, 0.0721));
    gl_FragColor = vec4(n + saturation * (c.rgb - n), c.a) * gl_Color;
}
)";

// Coordinate set 0 is the 0-to-1 position on the quad here, unlike in kSoftsprite, where set 0 is
// in texels and set 1 holds that position.
const char* const kSoftframe = R"(
uniform sampler2DRect texture;
uniform float radius;
void main()
{
    gl_FragColor = gl_Color * softEdge(gl_TexCoord[0].st, radius);
}
)";

const char* const kSoftsprite = R"(
uniform sampler2DRect texture;
uniform float radius;
void main()
{
    gl_FragColor = texture2DRect(texture, gl_TexCoord[0].st) * softEdge(gl_TexCoord[1].st, radius) * gl_Color;
}
)";

const char* const kExposureBrightnessSoftframe = R"(
uniform sampler2DRect texture;
uniform sampler2D mask;
uniform float exposure;
uniform float brightness;
uniform float radius;
void main()
{
    vec4 c = exposureBrightness(texture2DRect(texture, gl_TexCoord[0].st), exposure, brightness);
    gl_FragColor = c * softEdge(gl_TexCoord[1].st, radius) * gl_Color;
}
)";

// A linear mix that includes alpha: level 0 keeps the image and 1 gives the colour. A channel of
// 0.2 fading to 1.0 at level 0.25 becomes 0.2 + 0.25 * 0.8 = 0.4.
const char* const kFadeToColor = R"(
uniform sampler2DRect image;
uniform vec4 color;
uniform float level;
void main()
{
    vec4 c = texture2DRect(image, gl_TexCoord[0].st);
    gl_FragColor = (c + level * (color - c)) * gl_Color;
}
)";

// Rounds luminance down to eighths, so 0.6 gives floor(4.8) / 8 = 0.5. Alpha is forced to 1
// whatever the image had.
const char* const kShatter1 = R"(
uniform sampler2DRect image;
void main()
{
    vec4 c = texture2DRect(image, gl_TexCoord[0].st);
    float m = floor(8.0 * dot(c.rgb, vec3(0.299, 0.587, 0.114))) * 0.125;
    gl_FragColor = vec4(m, m, m, 1.0);
}
)";

// Keeps texels whose posterized luminance lies in a range that includes inMin but not inMax, so
// ranges that meet at a value do not both claim it. Texels outside come out fully transparent.
const char* const kShatter2 = R"(
uniform sampler2DRect image;
uniform sampler2DRect posterized;
uniform float inMin;
uniform float inMax;
void main()
{
    vec4 c = texture2DRect(image, gl_TexCoord[0].st);
    float y = dot(texture2DRect(posterized, gl_TexCoord[1].st).rgb, vec3(0.299, 0.587, 0.114));
    gl_FragColor = (y < inMin || y >= inMax) ? vec4(0.0) : c * gl_Color;
}
)";

// n is darkness: one minus the mean of the smallest and largest channel. For (0.8, 0.6, 0.4) it is
// 0.4, which with 4 layers falls in layer 1, from 0.25 to 0.5. Matching texels give black at alpha
// 0.02, times the vertex colour; the rest give nothing.
const char* const kShatter3 = R"(
uniform sampler2DRect image;
uniform float index;
uniform float layerCount;
void main()
{
    vec4 c = texture2DRect(image, gl_TexCoord[0].st);
    float n = 1.0 - 0.5 * (min(c.r, min(c.g, c.b)) + max(c.r, max(c.g, c.b)));
    float lower = index / layerCount;
    float upper = lower + 1.0 / layerCount;
    gl_FragColor = (n < lower || n > upper) ? vec4(0.0) : vec4(0.0, 0.0, 0.0, 0.02) * gl_Color;
}
)";

// A moving bar starts just outside one edge and ends just past the other. With barHeight 0.2 at
// time 0.5, bottom is -0.2 + 1.2 * 0.5 = 0.4 and top 0.6. An axis that does not move has its bar
// parked at 1.0, beyond the image. A, the target weighted by time, lies behind the bar and B, the
// fading source, ahead of it; both ambient terms mix in some of the other image.
const char* const kCrossWipe = R"(
uniform sampler2DRect sourceTexture;
uniform sampler2DRect targetTexture;
uniform float tex2WidthInv;
uniform float tex2HeightInv;
uniform float time;
uniform float barWidth;
uniform float barHeight;
uniform float ambientSource;
uniform float ambientTarget;
uniform float barLuminance;
uniform bool moveVertically;
uniform bool moveHorizontally;
void main()
{
    vec4 s = texture2DRect(sourceTexture, gl_TexCoord[0].st);
    vec4 t = texture2DRect(targetTexture, gl_TexCoord[1].st);
    vec2 q = gl_TexCoord[2].st * vec2(tex2WidthInv, tex2HeightInv);
    float bottom = moveVertically ? -barHeight + (1.0 + barHeight) * time : 1.0;
    float top = bottom + barHeight;
    float left = moveHorizontally ? -barWidth + (1.0 + barWidth) * time : 1.0;
    float right = left + barWidth;
    vec4 A = (t + ambientSource * time * (s - t)) * time;
    vec4 B = (s + ambientTarget * time * (t - s)) * (1.0 - time);
    vec4 c = vec4(0.0);
    if (moveVertically && moveHorizontally) {
        if (q.x < left && q.y < bottom)
            c = A;
        else if (q.x >= right && q.y >= top)
            c = B;
    } else if (moveVertically) {
        if (q.x < right && q.y < top)
            c = A;
        else if (q.x < right && q.y >= top)
            c = B;
    } else {
        if (q.y < top && q.x < right)
            c = A;
        else if (q.y < top && q.x >= right)
            c = B;
    }
    if (q.x >= left && q.x < right)
        c = vec4(c.rgb + barLuminance, c.a * 0.5);
    if (q.y >= bottom && q.y < top)
        c = vec4(c.rgb + barLuminance, c.a * 0.5);
    gl_FragColor = c;
}
)";

// Coordinates are centred on 0, so abs folds the four sides into one case. Distances are scaled to
// pixels to give a one-pixel soft edge inside and out: with inner at (0.4, 0.4) and a pixel scale
// of 100, p = (0.395, 0) has distances 0.5 and 40, so coverage is 1 - 0.5 = 0.5. Colour is
// multiplied by coverage, giving premultiplied output.
const char* const kBorderFrame = R"(
uniform vec4 borderColor;
uniform float borderWidth;
uniform float borderHeight;
uniform float borderWidthExtra;
uniform float borderHeightExtra;
uniform float pixelWidth;
uniform float pixelHeight;
void main()
{
    vec2 p = abs(gl_TexCoord[0].st);
    vec2 extra = vec2(borderWidthExtra, borderHeightExtra);
    vec2 outer = 0.5 - extra;
    vec2 inner = 0.5 - vec2(borderWidth, borderHeight) - extra;
    vec2 pixel = vec2(pixelWidth, pixelHeight);
    float a;
    if (p.x < outer.x && p.y < outer.y) {
        vec2 d = (inner - p) * pixel;
        a = 1.0 - min(d.x, d.y);
    } else {
        vec2 d = (p - outer) * pixel;
        a = 1.0 - max(d.x, d.y);
    }
    a = clamp(a, 0.0, 1.0);
    gl_FragColor = vec4(borderColor.rgb * a, a) * gl_Color;
}
)";

// The map serves lookups and the vector remembers the order of adding. Map nodes do not move, so
// pointers to the texts stay valid as more are added.
struct Table {
    std::vector<std::string> order;
    std::map<std::string, std::string> sources;
    // Ids must be unique: a repeated one would be listed twice, while emplace would keep the first
    // text.
    void add(const std::string& id, std::string text)
    {
        order.push_back(id);
        sources.emplace(id, std::move(text));
    }
};

const Table& table()
{
    // Initialisation of a local static runs once even with several threads asking, and the table
    // is const afterwards, so lookups need no lock.
    static const Table built = [] {
        Table t;
        t.add("Vertex", kVertex);
        t.add("Saturation", fragment({}, kSaturation));
        t.add("Softframe", fragment({ kSoftEdge }, kSoftframe));
        t.add("Softsprite", fragment({ kSoftEdge }, kSoftsprite));
        t.add("ExposureBrightnessSoftframe", fragment({ kSoftEdge, kExposureBrightness }, kExposureBrightnessSoftframe));
        t.add("FadeToColor", fragment({}, kFadeToColor));
        t.add("Sepia", toneInside("sepiaTone", true));
        t.add("BlackAndWhite", toneInside("blackAndWhiteTone", false));
        t.add("Antique", toneInside("antiqueTone", false));
        t.add("SepiaMask", toneMask("sepiaTone", true));
        t.add("BlackAndWhiteMask", toneMask("blackAndWhiteTone", false));
        t.add("AntiqueMask", toneMask("antiqueTone", false));
        // These ids must match a patch's baseShaderID followed by the tone name exactly, since the
        // id is put together at run time.
        t.add("SoftspriteSepia", softspriteTone("sepiaTone", true));
        t.add("SoftspriteBlackAndWhite", softspriteTone("blackAndWhiteTone", false));
        t.add("SoftspriteAntique", softspriteTone("antiqueTone", false));
        t.add("ExposureBrightnessSoftframeSepia", exposureSoftframeTone("sepiaTone", true, false));
        t.add("ExposureBrightnessSoftframeBlackAndWhite", exposureSoftframeTone("blackAndWhiteTone", false, false));
        t.add("ExposureBrightnessSoftframeAntique", exposureSoftframeTone("antiqueTone", false, false));
        // Intel variants exist just for these two ids; for the rest shaderForID finds none and
        // uses the base text. Both differ from the base solely in the soft edge.
        t.add("ExposureBrightnessSoftframeSepiaIntelGPU", exposureSoftframeTone("sepiaTone", true, true));
        t.add("ExposureBrightnessSoftframeAntiqueIntelGPU", exposureSoftframeTone("antiqueTone", false, true));
        t.add("ShatterShader1", fragment({}, kShatter1));
        t.add("ShatterShader2", fragment({}, kShatter2));
        t.add("ShatterShader3", fragment({}, kShatter3));
        t.add("CrossWipeTransition", fragment({}, kCrossWipe));
        t.add("BorderFrame", fragment({}, kBorderFrame));
        return t;
    }();
    return built;
}

} // namespace

// The pointer leads into the static table, so the caller must not delete it. An unknown id gives
// null, which shaderForID relies on for its fallback.
const std::string* shaderSourceForID(const std::string& shaderID)
{
    const auto& sources = table().sources;
    auto found = sources.find(shaderID);
    return found == sources.end() ? nullptr : &found->second;
}

// Returns a copy in the order of adding, with "Vertex" and the IntelGPU ids included.
std::vector<std::string> shaderSourceIDs() { return table().order; }

} // namespace treffects
