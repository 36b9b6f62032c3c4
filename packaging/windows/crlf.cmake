# Copies a text file with CR LF line ends, which every Notepad shows as
# lines; line ends that already are CR LF stay as they are.
#   cmake -DINPUT=... -DOUTPUT=... -P crlf.cmake
foreach(variable INPUT OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "crlf.cmake needs -D${variable}=...")
  endif()
endforeach()
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
