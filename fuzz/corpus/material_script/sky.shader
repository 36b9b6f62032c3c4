// the sky
textures/skies/night
{
	qer_editorimage textures/skies/night.tga
	surfaceparm sky
	{
		map textures/skies/stars.tga
		blendFunc GL_ONE GL_ONE
	}
	{
		map $lightmap
	}
}

textures/common/caulk
{
	surfaceparm nodraw
}
