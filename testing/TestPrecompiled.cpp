// The translation unit that builds the precompiled header which every test
// executable reuses (lum_test_pch in testing/CMakeLists.txt).
