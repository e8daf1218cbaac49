arena_test(world_tests
    SOURCES
        world/point_test.cpp
        world/trace_test.cpp
        world/sight_grid_test.cpp
        world/map_test.cpp
        world/bmp_loader_test.cpp
        world/spawn_assignment_test.cpp
    LIBS arena_world
)
