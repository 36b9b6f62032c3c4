/* a block comment
   over { two } lines */
textures/sfx/fire // a name
{
	{
		animMap 8 textures/sfx/f1.tga textures/sfx/f2.tga
		clampmap textures/sfx/ring.jpg
	}
	{ { { map deeper } } }
}
