/*
 * Draws I420 pictures into an off-screen buffer and hands back RGBA bytes. Public calls wrap their
 * work in a task for run(), which queues it for the renderer's own thread and blocks until
 * threadMain() has executed it; all EGL and OpenGL state therefore lives on that thread. A drawing
 * uploads three planes as textures, lets the fragment shader convert them, then copies the result
 * back with its rows flipped. Textures and drawable are sized independently, so resize() must have
 * succeeded before draw() or clear() can produce anything.
 */
#include "voice/video/YUVRenderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstdio>
#include <cstring>
#include <future>

#include "voice/voe/VoeLog.h"

namespace video {

namespace {

using voe::voeLog;

// Corners in triangle-strip order: bottom left, bottom right, top left, top right. The texture
// coordinates below pair with them one by one, so bottom left gets (0, 1), the picture's last row.
const GLfloat kVertices[] = {-1, -1, 1, -1, -1, 1, 1, 1};
// The picture's first row at the top.
const GLfloat kTexCoords[] = {0, 1, 1, 1, 0, 0, 1, 0};

// Fixed indices, tied to the shader's names before linking, so render() needs no lookups.
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kTexCoordAttribute = 1;

// Matches whole words in a space-separated list. Looking for "EGL_KHR_image" in
// "EGL_KHR_image_base EGL_KHR_image", the hit at 0 is refused because '_' follows it; the search
// resumes 13 characters on and accepts the hit at 19. A null list, which EGL gives when it cannot
// answer the query, counts as having no extensions.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// One EGL display for the process, initialised at first use and kept: terminating it would
// end every renderer's context at once.
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};

// The static local is initialised once even if several renderers' threads arrive together. A
// failure is kept as well: later callers get the same error without another attempt.
const Display& sharedDisplay() {
    static const Display shared = [] {
        Display d;
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            auto getPlatformDisplay =
                reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
            if (getPlatformDisplay)
                d.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        // Reached with no display when the extension is not listed, its entry point is not found,
        // or the platform call itself gave none.
        if (d.display == EGL_NO_DISPLAY) d.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint major = 0, minor = 0;
        if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &major, &minor)) {
            d.error = "no EGL display (EGL error " + hex(eglGetError()) + ")";
            // Clearing the handle lets setUp() detect a failed initialisation with the same test
            // as a missing display.
            d.display = EGL_NO_DISPLAY;
        }
        return d;
    }();
    return shared;
}

}  // namespace

// The EGL and OpenGL objects of one renderer, touched only inside tasks on its thread. The display
// is borrowed from sharedDisplay(); the context, surface and object names are owned and released
// by tearDown().
struct YUVRenderer::GL {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;  // a 1x1 pbuffer where surfaceless contexts are not offered
    GLuint framebuffer = 0;
    GLuint renderBuffer = 0;
    GLuint program = 0;
    GLuint textures[3] = {0, 0, 0};
    // The size the textures were last defined for. Zero is outside the accepted range, so the
    // first draw() without a setVideoSize() defines them.
    unsigned videoW = 0, videoH = 0;
    int drawableW = 0, drawableH = 0;  // 0: nothing to draw into

    bool setUp(const Sources& sources, std::string* error);
    void tearDown();
    bool makeCurrent() { return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE; }
    bool setupYUVTexture();
    GLuint compileShader(const std::string& source, GLenum type, std::string* error);
    bool loadShader(const Sources& sources, std::string* error);
    void destroyFrameAndRenderBuffer();
    bool createFrameAndRenderBuffer(int width, int height);
    // Leaves the one-pixel border: a 480 x 640 drawable gets a 478 x 638 viewport at (1, 1), and
    // the smallest, 3 x 3, gets a single pixel.
    void setViewport() { glViewport(1, 1, drawableW - 2, drawableH - 2); }
    void defineTextures(unsigned width, unsigned height);
    void render();
    void readBack(RenderedPicture* out);
};

// Stops at the first failure with its reason in *error and leaves what it has made so far in the
// members; create() then calls tearDown(), which copes with a partial set-up.
bool YUVRenderer::GL::setUp(const Sources& sources, std::string* error) {
    const Display& shared = sharedDisplay();
    if (shared.display == EGL_NO_DISPLAY) {
        *error = shared.error;
        return false;
    }
    display = shared.display;
    // The bound API is per-thread state and decides what kind of context eglCreateContext makes,
    // so this has to run on the GL thread before it.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        *error = "no OpenGL ES API";
        return false;
    }
    const bool surfaceless = hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    // The surface type is given even when it is 0: left out, it defaults to window support, which
    // an off-screen configuration may lack.
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                                       surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // The call can succeed and still match nothing, hence the test of the count too.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1) {
        *error = "no EGL configuration for OpenGL ES 2.0";
        return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        *error = "no OpenGL ES 2.0 context (EGL error " + hex(eglGetError()) + ")";
        return false;
    }
    if (!surfaceless) {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
        if (surface == EGL_NO_SURFACE) {
            *error = "no EGL pbuffer (EGL error " + hex(eglGetError()) + ")";
            return false;
        }
    }
    if (!makeCurrent()) {
        *error = "the OpenGL ES context cannot be made current (EGL error " + hex(eglGetError()) + ")";
        return false;
    }
    // Rows of odd widths are byte-packed, not padded to 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A 16-bit drawable is written as computed, without dither noise.
    glDisable(GL_DITHER);
    if (!setupYUVTexture()) {
        *error = "the textures cannot be created";
        return false;
    }
    if (!loadShader(sources, error)) return false;
    // glUniform1i writes to the program in use, so this comes first. The program stays in use for
    // the life of the context, and render() relies on that. Units 0, 1 and 2 are the ones the Y, U
    // and V planes are bound to.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "SamplerY"), 0);
    glUniform1i(glGetUniformLocation(program, "SamplerU"), 1);
    glUniform1i(glGetUniformLocation(program, "SamplerV"), 2);
    if (const GLenum failure = glGetError(); failure != GL_NO_ERROR) {
        *error = "OpenGL ES error " + hex(failure) + " in set-up";
        return false;
    }
    return true;
}

bool YUVRenderer::GL::setupYUVTexture() {
    if (textures[0]) glDeleteTextures(3, textures);
    glGenTextures(3, textures);
    if (!textures[0] || !textures[1] || !textures[2]) {
        voeLog("<<<<<<<<<<<<纹理创建失败!>>>>>>>>>>>>");
        return false;
    }
    for (int unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
        // The default minifying filter expects mipmaps, which are not made here. OpenGL ES 2.0
        // also requires edge clamping for sides that are not powers of two, such as 480 x 640;
        // without either setting the texture would sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    return true;
}

// Returns a shader the caller must delete, or 0 with the compiler's log, cut to 255 characters, in
// *error.
GLuint YUVRenderer::GL::compileShader(const std::string& source, GLenum type, std::string* error) {
    GLuint shader = glCreateShader(type);
    if (!shader) {
        *error = "no shader object";
        return 0;
    }
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled) return shader;
    char log[256] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    *error = std::string(type == GL_VERTEX_SHADER ? "the vertex" : "the fragment") +
             " shader does not compile: " + log;
    voeLog("%s", error->c_str());
    return 0;
}

bool YUVRenderer::GL::loadShader(const Sources& sources, std::string* error) {
    const GLuint vertex = compileShader(sources.vertex, GL_VERTEX_SHADER, error);
    if (!vertex) return false;
    const GLuint fragment = compileShader(sources.fragment, GL_FRAGMENT_SHADER, error);
    if (!fragment) {
        glDeleteShader(vertex);
        return false;
    }
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attribute bindings take effect at the next link, so they must precede it.
    glBindAttribLocation(program, kPositionAttribute, "position");
    glBindAttribLocation(program, kTexCoordAttribute, "TexCoordIn");
    glLinkProgram(program);
    // Shaders attached to a program are only marked for deletion and go when the program does, so
    // both can be given up here whether or not the link worked.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return true;
    char log[256] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    voeLog("<<<<着色器连接失败 %s>>>", log);
    *error = std::string("the shader program does not link: ") + log;
    glDeleteProgram(program);
    // Zeroed so that tearDown() does not delete the name a second time.
    program = 0;
    return false;
}

// Works on a half-built pair too. The zeroed drawable size is what makes draw() and clear() report
// false until a new buffer is complete.
void YUVRenderer::GL::destroyFrameAndRenderBuffer() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (renderBuffer) glDeleteRenderbuffers(1, &renderBuffer);
    framebuffer = renderBuffer = 0;
    drawableW = drawableH = 0;
}

// Expects the previous pair to be destroyed already, as resize() does, because the new names
// overwrite the old. The drawable size is set only once the frame buffer is complete.
bool YUVRenderer::GL::createFrameAndRenderBuffer(int width, int height) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    // The viewport needs at least one pixel inside its border.
    if (width < 3 || height < 3 || width > maxSize || height > maxSize) return false;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, width, height);
    if (glGetError() != GL_NO_ERROR) {
        voeLog("attach渲染缓冲区失败");
        destroyFrameAndRenderBuffer();
        return false;
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderBuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        voeLog("创建缓冲区错误 0x%x", status);
        destroyFrameAndRenderBuffer();
        return false;
    }
    drawableW = width;
    drawableH = height;
    glClearColor(0, 0, 0, 1);
    // Clearing ignores the viewport, so the border turns black as well; later drawings stay inside
    // the viewport and leave it so.
    glClear(GL_COLOR_BUFFER_BIT);
    setViewport();
    return true;
}

// Allocates storage that draw() then refills in place. For 480 x 640 the planes start at 0, 307200
// and 384000 in a buffer of 460800 bytes.
void YUVRenderer::GL::defineTextures(unsigned width, unsigned height) {
    videoW = width;
    videoH = height;
    const std::vector<std::uint8_t> zeros(pictureBytes(width, height), 0);
    const GLsizei w[3] = {GLsizei(width), GLsizei(width / 2), GLsizei(width / 2)};
    const GLsizei h[3] = {GLsizei(height), GLsizei(height / 2), GLsizei(height / 2)};
    const std::size_t offsets[3] = {0, std::size_t(width) * height,
                                    std::size_t(width) * height + std::size_t(width / 2) * (height / 2)};
    for (int plane = 0; plane < 3; ++plane) {
        glActiveTexture(GL_TEXTURE0 + plane);
        glBindTexture(GL_TEXTURE_2D, textures[plane]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w[plane], h[plane], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                     zeros.data() + offsets[plane]);
    }
}

// The vertex arrays are read from client memory during the draw call, which works because they are
// static and no vertex buffer is bound. The quad covers the whole viewport, so no clear is needed
// between pictures, and a picture of another shape is stretched to fit.
void YUVRenderer::GL::render() {
    setViewport();
    glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 0, kVertices);
    glEnableVertexAttribArray(kPositionAttribute);
    glVertexAttribPointer(kTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
    glEnableVertexAttribArray(kTexCoordAttribute);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// OpenGL returns the bottom row first, so rows are copied in reverse: with 4 rows, output row 0
// comes from row 3. RGBA bytes are a format OpenGL ES 2.0 can read from any colour buffer; alpha
// comes back as 255 since RGB565 stores none. A null out skips the read.
void YUVRenderer::GL::readBack(RenderedPicture* out) {
    if (!out) return;
    out->width = drawableW;
    out->height = drawableH;
    const std::size_t row = std::size_t(drawableW) * 4;
    std::vector<std::uint8_t> bottomUp(row * drawableH);
    glReadPixels(0, 0, drawableW, drawableH, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    out->rgba.resize(bottomUp.size());
    for (int y = 0; y < drawableH; ++y)
        std::memcpy(out->rgba.data() + row * y, bottomUp.data() + row * (drawableH - 1 - y), row);
}

void YUVRenderer::GL::tearDown() {
    if (context != EGL_NO_CONTEXT && makeCurrent()) {
        destroyFrameAndRenderBuffer();
        if (textures[0]) glDeleteTextures(3, textures);
        if (program) glDeleteProgram(program);
    }
    if (display != EGL_NO_DISPLAY) {
        // A context that is still current is not destroyed until it is released, so it is detached
        // first. The shared display stays initialised for other renderers.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        eglReleaseThread();
    }
    context = EGL_NO_CONTEXT;
    surface = EGL_NO_SURFACE;
}

// GLSL fills matrices by column, so the first three numbers are the Y weights for red, green and
// blue, followed by those of U and V. For white, Y 235 gives 235/255 - 16/255 = 0.8588, and times
// 1.164384 that is 1.0.
const YUVRenderer::Sources& YUVRenderer::shaderSources() {
    static const Sources sources{
        "attribute vec4 position;\n"
        "attribute vec2 TexCoordIn;\n"
        "varying vec2 TexCoordOut;\n"
        "void main(void) {\n"
        "    gl_Position = position;\n"
        "    TexCoordOut = TexCoordIn;\n"
        "}\n",
        "varying mediump vec2 TexCoordOut;\n"
        "uniform sampler2D SamplerY;\n"
        "uniform sampler2D SamplerU;\n"
        "uniform sampler2D SamplerV;\n"
        "void main(void) {\n"
        "    mediump vec3 yuv;\n"
        "    lowp vec3 rgb;\n"
        // Limited-range BT.601 as the encoder and the camera give it: Y 16-235 and U, V 16-240
        // stretched to 0-255 (255/219 and 255/224 times the full-range coefficients).
        "    yuv.x = texture2D(SamplerY, TexCoordOut).r - 0.0627451;\n"
        "    yuv.y = texture2D(SamplerU, TexCoordOut).r - 0.5;\n"
        "    yuv.z = texture2D(SamplerV, TexCoordOut).r - 0.5;\n"
        "    rgb = mat3(1.164384, 1.164384, 1.164384,\n"
        "               0.0, -0.391762, 2.017232,\n"
        "               1.596027, -0.812968, 0.0) * yuv;\n"
        "    gl_FragColor = vec4(rgb, 1.0);\n"
        "}\n"};
    return sources;
}

// Chroma sides round down: 5 x 3 takes 15 + 2 * (2 * 1) = 19 bytes. draw() is given no length, so
// its caller must supply at least this many.
std::size_t YUVRenderer::pictureBytes(unsigned width, unsigned height) {
    return std::size_t(width) * height + 2 * (std::size_t(width / 2) * (height / 2));
}

bool YUVRenderer::sizeInRange(unsigned width, unsigned height) {
    return width >= kMinSide && height >= kMinSide && width <= kMaxSide && height <= kMaxSide;
}

std::unique_ptr<YUVRenderer> YUVRenderer::create(std::string* error) { return create(shaderSources(), error); }

// The constructor has already started the thread, and set-up runs there because the context must
// be current on it. After a failure gl_ is empty again, and the destructor then has only the
// thread to end.
std::unique_ptr<YUVRenderer> YUVRenderer::create(const Sources& sources, std::string* error) {
    std::unique_ptr<YUVRenderer> renderer(new YUVRenderer());
    std::string failure;
    bool ready = false;
    renderer->run([&] {
        renderer->gl_ = std::make_unique<GL>();
        ready = renderer->gl_->setUp(sources, &failure);
        if (!ready) {
            renderer->gl_->tearDown();
            renderer->gl_.reset();
        }
    });
    if (ready) return renderer;
    voeLog("video view set-up failed: %s", failure.c_str());
    if (error) *error = failure;
    return nullptr;
}

YUVRenderer::YUVRenderer() : thread_([this] { threadMain(); }) {}

// Tear-down is queued like other work, since the GL objects can only be deleted where their
// context is current. quit_ follows once that task is done.
YUVRenderer::~YUVRenderer() {
    run([this] {
        if (gl_) gl_->tearDown();
        gl_.reset();
    });
    {
        platform::MutexLock lock(mutex_);
        quit_ = true;
        condition_.notifyAll();
    }
    thread_.join();
}

void YUVRenderer::threadMain() {
    for (;;) {
        std::function<void()> task;
        {
            platform::MutexLock lock(mutex_);
            condition_.wait(lock, [&] {
                mutex_.assertHeld();
                return quit_ || !tasks_.empty();
            });
            // An empty queue here means quit_ is set; tasks still queued at that point are run
            // before the thread ends.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, so other threads can queue work meanwhile.
        task();
    }
}

// Because it blocks until the task has finished, tasks may capture the caller's locals by
// reference. It must not be called from within a task: the GL thread would wait for itself. An
// exception thrown by the task is rethrown here by get().
void YUVRenderer::run(const std::function<void()>& task) {
    // Owned by the queued block, so nothing of it is left on this thread's stack when the GL
    // thread finishes it after this call has returned.
    auto packaged = std::make_shared<std::packaged_task<void()>>(task);
    std::future<void> done = packaged->get_future();
    {
        platform::MutexLock lock(mutex_);
        tasks_.emplace_back([packaged] { (*packaged)(); });
        condition_.notifyAll();
    }
    done.get();
}

bool YUVRenderer::resize(int width, int height) {
    bool ok = false;
    run([&] {
        if (!gl_->makeCurrent()) return;
        // The old buffers go before the new size is tried, so a refused size leaves no drawable
        // rather than the previous one.
        gl_->destroyFrameAndRenderBuffer();
        ok = gl_->createFrameAndRenderBuffer(width, height);
    });
    return ok;
}

bool YUVRenderer::setVideoSize(unsigned width, unsigned height) {
    if (!sizeInRange(width, height)) return false;
    run([&] {
        if (gl_->makeCurrent()) gl_->defineTextures(width, height);
    });
    return true;
}

bool YUVRenderer::draw(const std::uint8_t* i420, unsigned width, unsigned height, RenderedPicture* out) {
    if (!i420 || !sizeInRange(width, height)) return false;
    bool drawn = false;
    run([&] {
        GL& gl = *gl_;
        if (!gl.makeCurrent()) return;
        // glTexSubImage2D cannot change a texture's size, so new dimensions need new storage
        // first.
        if (width != gl.videoW || height != gl.videoH) gl.defineTextures(width, height);
        const GLsizei w[3] = {GLsizei(width), GLsizei(width / 2), GLsizei(width / 2)};
        const GLsizei h[3] = {GLsizei(height), GLsizei(height / 2), GLsizei(height / 2)};
        const std::uint8_t* plane = i420;
        for (int p = 0; p < 3; ++p) {
            glActiveTexture(GL_TEXTURE0 + p);
            glBindTexture(GL_TEXTURE_2D, gl.textures[p]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w[p], h[p], GL_LUMINANCE, GL_UNSIGNED_BYTE, plane);
            plane += std::size_t(w[p]) * h[p];
        }
        // The textures hold the new picture by now, but without a drawable there is nothing to
        // render into, and *out stays untouched.
        if (gl.drawableW == 0) return;
        gl.render();
        gl.readBack(out);
        drawn = true;
    });
    return drawn;
}

// Leaves the textures and their size alone, so the next draw() of the same size needs no
// redefinition.
bool YUVRenderer::clear(RenderedPicture* out) {
    bool cleared = false;
    run([&] {
        GL& gl = *gl_;
        if (!gl.makeCurrent() || gl.drawableW == 0) return;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gl.readBack(out);
        cleared = true;
    });
    return cleared;
}

}  // namespace video
