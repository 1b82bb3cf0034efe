# platforms: linux windows
# merlin.dll, the Windows twin of libq5_quot_korva_api (korva_client_dll, cmake/client_dll.cmake).
if(WIN32)
  korva_client_dll(merlin q5_quot_api q5_quot_korva_api)
endif()
