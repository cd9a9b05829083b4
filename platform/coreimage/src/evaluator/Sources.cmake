# The image graph, kernel model, contexts and the tiled evaluator.
list(APPEND CI_SOURCES
    src/evaluator/BilinearRows.cpp
    src/evaluator/BoxRows4.cpp
    src/evaluator/CGImageForm.cpp
    src/evaluator/ColorMatrixPasses.cpp
    src/evaluator/ColumnStream.cpp
    src/evaluator/Context.cpp
    src/evaluator/ContextGL.cpp
    src/evaluator/HugePages.cpp
    src/evaluator/Image.cpp
    src/evaluator/LanczosRows.cpp
    src/evaluator/Maths.cpp
    src/evaluator/OutputBands.cpp
    src/evaluator/PlanBoxRows.cpp
    src/evaluator/PlanFuse.cpp
    src/evaluator/PlanLower.cpp
    src/evaluator/PlanePool.cpp
    src/evaluator/PlanPlanes.cpp
    src/evaluator/PlanRun.cpp
    src/evaluator/PlanShared.cpp
    src/evaluator/PlanSources.cpp
    src/evaluator/PlanSpans.cpp
    src/evaluator/PlanStreamedOutput.cpp
    src/evaluator/PlanTiles.cpp
    src/evaluator/PlanTilesFixed.cpp
    src/evaluator/Pool.cpp
    src/evaluator/RowPasses.cpp
    src/evaluator/RowPasses8.cpp
    src/evaluator/Samplers.cpp
    src/evaluator/ShrinkCodes.cpp
    src/evaluator/SourceTables.cpp
    src/evaluator/TextureImage.cpp
    src/evaluator/Types.cpp)
# Highway's per-target compilation includes the file into itself.
find_package(hwy REQUIRED)
set_source_files_properties(src/evaluator/BilinearRows.cpp src/evaluator/BoxRows4.cpp src/evaluator/ColorMatrixPasses.cpp src/evaluator/LanczosRows.cpp src/evaluator/RowPasses.cpp src/evaluator/RowPasses8.cpp src/evaluator/ShrinkCodes.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND CI_PRIVATE_LIBS hwy::hwy)
# The fixed-point test runs its renders on each vector target.
list(APPEND CI_TEST_LIBS hwy::hwy)
# The Lanczos tests read the fixture photographs (JPEG and PNG files).
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
list(APPEND CI_TEST_LIBS JPEG::JPEG PNG::PNG)
# OpenGL contexts draw, and texture-backed images read their texels back,
# through the OpenGL stand-in.
list(APPEND CI_PRIVATE_LIBS platform_opengl)
list(APPEND CI_TEST_SOURCES
    tests/CGImageFormTest.cpp
    tests/ColorMatrixKernelTest.cpp
    tests/ColumnStreamTest.cpp
    tests/ContextTest.cpp
    tests/FixedPointTest.cpp
    tests/LanczosRowsTest.cpp
    tests/LanczosStagesTest.cpp
    tests/OutputBandsTest.cpp
    tests/ReducedBranchTest.cpp
    tests/PipelineTest.cpp
    tests/RenderBufferPoolTest.cpp
    tests/ResampleTest.cpp
    tests/RowPassesTest.cpp
    tests/SourceBufferPoolTest.cpp
    tests/ShrinkMeansTest.cpp
    tests/SourceTablesTest.cpp
    tests/StreamedOutputTest.cpp
    tests/RandomGraphTest.cpp
    tests/PhotoFixtures.cpp
    tests/ReferenceEvaluator.cpp)
# Tests that need an OpenGL context (their own executable, labelled gl).
list(APPEND CI_GL_TEST_SOURCES
    tests/ContextGLTest.cpp
    tests/TextureImageGLTest.cpp)
