# Shared by the scripts that build files into the gridarena binary.
# embed_bytes(PATH NAME OUT_DEFINITION OUT_SIZE): the file at PATH as the C++ definition of a
# byte array called NAME, and its size in bytes.
function(embed_bytes path name out_definition out_size)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    # A trailing zero keeps empty files valid arrays; the size leaves it out.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
    set(${out_definition} "const unsigned char ${name}[] = {\n${bytes}0x00};\n\n" PARENT_SCOPE)
    set(${out_size} "${size}" PARENT_SCOPE)
endfunction()
